// The event mechanism of socket objects. An event is a list of handler
// nodes, each binding a target object and one of its member operations;
// the newest subscription is called first. Targets own a LivenessToken,
// invalidated first thing in their destructor, so a subscriber destroyed
// without unsubscribing is never called. Each event has its own recursive
// lock: handlers may subscribe and unsubscribe from inside a call, and the
// last handler of a dispatch runs with the lock released, so it may destroy
// the object that fired it.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace nimbic::net {

class LivenessToken {
 public:
  LivenessToken() : alive_(std::make_shared<std::atomic<bool>>(true)) {}
  ~LivenessToken() { Invalidate(); }
  LivenessToken(const LivenessToken&) = delete;
  LivenessToken& operator=(const LivenessToken&) = delete;

  void Invalidate() { alive_->store(false, std::memory_order_release); }
  bool Alive() const { return alive_->load(std::memory_order_acquire); }
  std::shared_ptr<const std::atomic<bool>> Observe() const { return alive_; }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

// Targets expose their token as `const LivenessToken& Liveness() const`.
template <class... Args>
class CZTEvent {
 public:
  CZTEvent() = default;
  CZTEvent(const CZTEvent&) = delete;
  CZTEvent& operator=(const CZTEvent&) = delete;
  ~CZTEvent() {
    for (Node* n = head_; n;) {
      Node* next = n->next;
      delete n;
      n = next;
    }
  }

  // 0 for a null target; else the node goes to the head of the list; 1.
  template <class T>
  int AddHandler(T* target, void (T::*method)(Args...)) {
    if (!target) return 0;
    auto* node = new Handler<T>(target, method, target->Liveness().Observe());
    std::lock_guard<std::recursive_mutex> lock(mu_);
    node->next = head_;
    head_ = node;
    return 1;
  }
  // Marks the first node of target and method removed: 1, or 0 when none.
  template <class T>
  int RemoveHandler(T* target, void (T::*method)(Args...)) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    for (Node* n = head_; n; n = n->next) {
      if (!n->removed && n->IsMatch(target, typeid(T), &method)) {
        n->removed = true;
        return 1;
      }
    }
    return 0;
  }
  // Marks every node of target removed; 0.
  template <class T>
  int RemoveHandler(T* target) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    for (Node* n = head_; n; n = n->next)
      if (n->IsMatch(target, typeid(T), nullptr)) n->removed = true;
    return 0;
  }

  // Calls every live node from the head. Removed and dead nodes are
  // unlinked (by the outermost dispatch only). All but the last live node
  // are called under the lock; the last one after releasing it, and the
  // event is not touched again.
  void Fire(Args... args) {
    std::unique_lock<std::recursive_mutex> lock(mu_);
    ++depth_;
    Node** link = &head_;
    while (Node* n = *link) {
      if (n->removed || !n->IsTargetAlive()) {
        if (depth_ == 1) {
          *link = n->next;
          delete n;
        } else {
          link = &n->next;
        }
        continue;
      }
      if (!LiveAfter(n->next)) {
        --depth_;
        lock.unlock();
        n->Invoke(args...);
        return;
      }
      n->Invoke(args...);
      link = &n->next;
    }
    --depth_;
  }

 private:
  struct Node {
    bool removed = false;
    Node* next = nullptr;
    virtual ~Node() = default;
    virtual bool IsTargetAlive() const = 0;
    virtual void Invoke(Args... args) = 0;
    virtual bool IsMatch(const void* target, const std::type_info& type, const void* method) const = 0;
  };

  template <class T>
  struct Handler final : Node {
    using Method = void (T::*)(Args...);
    Handler(T* t, Method m, std::shared_ptr<const std::atomic<bool>> a) : target(t), method(m), alive(std::move(a)) {}
    bool IsTargetAlive() const override { return alive->load(std::memory_order_acquire); }
    void Invoke(Args... args) override {
      T* t = target;
      const Method m = method;
      (t->*m)(args...);  // the node may be gone once this returns
    }
    bool IsMatch(const void* t, const std::type_info& type, const void* m) const override {
      if (t != target || type != typeid(T)) return false;
      return !m || *static_cast<const Method*>(m) == method;
    }
    T* target;
    Method method;
    std::shared_ptr<const std::atomic<bool>> alive;
  };

  // Whether a node at or after n would be called.
  static bool LiveAfter(const Node* n) {
    for (; n; n = n->next)
      if (!n->removed && n->IsTargetAlive()) return true;
    return false;
  }

  std::recursive_mutex mu_;
  Node* head_ = nullptr;
  int depth_ = 0;
};

}  // namespace nimbic::net
