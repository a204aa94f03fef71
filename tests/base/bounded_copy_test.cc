// Bounded copies at their boundaries, narrow and wide over one table.
#include <gtest/gtest.h>

#include <string>

#include <nimbic/base/bounded_copy.h>

namespace {

struct Case {
  const char* name;
  bool copy;         // strlcpy/wcslcpy, else the concatenation
  const char* dst;   // initial text (kNull: a null destination)
  std::size_t size;  // capacity given to the function
  const char* src;   // nullptr: a null source
  const char* want;  // text afterwards
};

constexpr const char* kNull = "<null>";
constexpr std::size_t kRoom = 8;  // the destination array's real size

const Case kCases[] = {
    {"copy cut to size - 1", true, "zz", 4, "abcdef", "abc"},
    {"copy exact fit", true, "zz", 4, "abc", "abc"},
    {"copy shorter", true, "zzzzz", 8, "ab", "ab"},
    {"copy size 1 empties", true, "zz", 1, "abc", ""},
    {"copy size 0 leaves dst", true, "zz", 0, "abc", "zz"},
    {"copy null src empties", true, "zz", 4, nullptr, ""},
    {"copy null dst", true, kNull, 4, "abc", nullptr},
    {"cat cut to size - 1", false, "ab", 4, "cd", "abc"},
    {"cat fits", false, "ab", 8, "cd", "abcd"},
    {"cat onto full text", false, "abc", 4, "d", "abc"},
    {"cat onto too long text", false, "abcd", 4, "e", "abcd"},
    {"cat onto empty", false, "", 3, "xyz", "xy"},
    {"cat null src", false, "ab", 4, nullptr, "ab"},
    {"cat size 0", false, "ab", 0, "cd", "ab"},
    {"cat null dst", false, kNull, 4, "cd", nullptr},
};

template <class T>
std::basic_string<T> Widen(const char* s) {
  std::basic_string<T> out;
  for (; *s; ++s) out.push_back(static_cast<T>(*s));
  return out;
}

template <class T>
void RunCase(const Case& c, T* (*copy)(T*, std::size_t, const T*), T* (*cat)(T*, std::size_t, const T*)) {
  SCOPED_TRACE(c.name);
  T room[kRoom + 1];
  std::fill(std::begin(room), std::end(room), static_cast<T>('X'));
  bool nullDst = c.dst == kNull;
  if (!nullDst) {
    auto init = Widen<T>(c.dst);
    std::copy(init.begin(), init.end(), room);
    room[init.size()] = 0;
  }
  std::basic_string<T> src = c.src ? Widen<T>(c.src) : std::basic_string<T>();
  T* dst = nullDst ? nullptr : room;
  T* got = (c.copy ? copy : cat)(dst, c.size, c.src ? src.c_str() : nullptr);
  EXPECT_EQ(got, dst);
  if (nullDst) return;
  EXPECT_EQ(std::basic_string<T>(room), Widen<T>(c.want));
  // Nothing is written at or past the capacity, unless the text already was.
  std::size_t initLen = std::char_traits<char>::length(c.dst);
  for (std::size_t i = std::max(c.size, initLen + 1); i < kRoom + 1; ++i) EXPECT_EQ(room[i], static_cast<T>('X')) << i;
}

TEST(BoundedCopy, NarrowTable) {
  for (const Case& c : kCases) RunCase<char>(c, strlcpy, strlcat);
}

TEST(BoundedCopy, WideTable) {
  for (const Case& c : kCases) RunCase<WCHAR>(c, wcslcpy, wcslcat);
}

// A destination with no terminator within its capacity is left alone and
// never read past that capacity.
TEST(BoundedCopy, UnterminatedDestinationIsLeftUntouched) {
  char narrow[4] = {'a', 'b', 'c', 'd'};
  strlcat(narrow, sizeof narrow, "e");
  EXPECT_EQ(std::string(narrow, 4), "abcd");
  WCHAR wide[4] = {u'a', u'b', u'c', u'd'};
  wcslcat(wide, 4, u"e");
  EXPECT_EQ(std::u16string(wide, 4), u"abcd");
}

}  // namespace
