#include "host/localtime.h"

#include <limits>

namespace host {

bool localTime(int64_t t, std::tm* out) {
  if (t < std::numeric_limits<time_t>::min() ||
      t > std::numeric_limits<time_t>::max()) {
    return false;
  }
  const time_t tt = static_cast<time_t>(t);
  std::tm result{};
  if (localtime_r(&tt, &result) == nullptr) return false;
  *out = result;
  return true;
}

}  // namespace host
