#include "host/localtime.h"

#include <limits>

namespace host {

namespace {

// The time-zone rules localtime_r applies: what tzset last set. A change
// of TZ reaches localtime_r only through tzset (which localtime, mktime and
// strftime call), and tzset sets these.
struct ZoneMark {
  const char* standardName;
  const char* summerName;
  long offset;
  int summer;
  bool operator==(const ZoneMark&) const = default;
};

ZoneMark zoneInForce() { return {tzname[0], tzname[1], timezone, daylight}; }

// The thread's last conversion: a walk meets many objects written in the
// same second, and localtime_r takes a lock and searches the zone's rules
// each time.
struct LastConversion {
  bool valid = false;
  time_t t = 0;
  ZoneMark zone{};
  std::tm result{};
};

thread_local LastConversion last;

}  // namespace

bool localTime(int64_t t, std::tm* out) {
  if (t < std::numeric_limits<time_t>::min() ||
      t > std::numeric_limits<time_t>::max()) {
    return false;
  }
  const time_t tt = static_cast<time_t>(t);
  LastConversion& cached = last;
  if (cached.valid && cached.t == tt && cached.zone == zoneInForce()) {
    *out = cached.result;
    return true;
  }
  const ZoneMark before = zoneInForce();
  std::tm result{};
  if (localtime_r(&tt, &result) == nullptr) return false;
  // Kept only when no tzset came between (the first localtime_r of the
  // process sets the zone too).
  cached.zone = zoneInForce();
  cached.t = tt;
  cached.result = result;
  cached.valid = cached.zone == before;
  *out = result;
  return true;
}

}  // namespace host
