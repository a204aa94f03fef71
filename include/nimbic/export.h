// Export macro of libnimbic: everything the library offers to its users is
// marked NIMBIC_API; all other symbols stay hidden.
#pragma once

#define NIMBIC_API __attribute__((visibility("default")))
