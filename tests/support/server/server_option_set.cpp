/*
 * Packs the configured options, in their order, into length-prefixed records and fills each answer
 * until the next record would overflow it.
 */
#include "server_option_set.h"

namespace qelserver {

namespace {

// claimed is written as given, not derived from text, so the fault can send a false length.
std::string record(uint16_t id, bool forced, const std::string& text, size_t claimed) {
  std::string r;
  r.push_back(static_cast<char>(claimed >> 8));
  r.push_back(static_cast<char>(claimed & 0xFF));
  r.push_back(static_cast<char>(id >> 8));
  r.push_back(static_cast<char>(id & 0xFF));
  r.push_back(static_cast<char>(forced ? 1 : 0));
  return r + text;
}

}  // namespace

std::vector<std::string> optionSetReplies(const Config& config) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& r) {
    if (out.empty() || out.back().size() + r.size() > kOptionDataPerVerb) out.emplace_back();
    out.back() += r;
  };
  for (const ConfigOption& o : config.options) add(record(o.id, o.forced, o.text, 5 + o.text.size()));
  // Claims 16 bytes but holds 6.
  if (config.badOptionRecord) add(record(1, false, "x", 5 + 1 + 10));
  return out;
}

}  // namespace qelserver
