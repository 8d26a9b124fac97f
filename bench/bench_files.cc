#include "bench_files.h"

#include <random>

namespace varn::bench {
namespace {

// Fixed seed: identifiers differ between modes but not between runs.
platform::Uuid uuidFrom(std::mt19937_64& random) {
  platform::Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
    const std::uint64_t bits = random();
    for (std::size_t j = 0; j < 8; ++j)
      id.bytes[i + j] = static_cast<std::uint8_t>(bits >> (8 * j));
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

std::string site(int mode, int index) {
  const std::string host = "site" + std::to_string(index) + ".example" + std::to_string(mode);
  switch (index % 5) {
    case 0:
      return host + ".com";
    case 1:
      return "www." + host + ".org";
    case 2:
      return "https://" + host + ".net/articles/today?ref=feed";
    case 3:
      return "News." + host + ".COM";
    default:
      return host + ".io:8443/";
  }
}

}  // namespace

std::vector<Mode> makeModes(const FileSizes& sizes) {
  std::mt19937_64 random(9);
  std::vector<Mode> modes;
  modes.reserve(static_cast<std::size_t>(sizes.modes));
  for (int m = 0; m < sizes.modes; ++m) {
    Mode mode;
    mode.id = uuidFrom(random);
    mode.name = "Focus mode " + std::to_string(m);
    mode.icon = m % 2 == 0 ? "brain" : "book";
    mode.type = m % 2 == 0 ? ModeType::block : ModeType::mission;
    for (int s = 0; s < sizes.sitesPerMode; ++s) mode.sites.push_back(site(m, s));
    mode.apps = {"com.tinyspeck.slackmacgap", "us.zoom.xos", "com.github.GitHubClient",
                 "com.google.Chrome"};
    mode.isDefault = m == 0;
    if (m % 3 == 0) mode.intentionSuggestions = {"Write the report", "Review the plan"};
    modes.push_back(std::move(mode));
  }
  return modes;
}

std::vector<FocusSchedule> makeSchedules(const FileSizes& sizes, const std::vector<Mode>& modes,
                                         std::int64_t startMinutes, std::int64_t endMinutes) {
  std::mt19937_64 random(15);
  std::vector<FocusSchedule> schedules;
  schedules.reserve(static_cast<std::size_t>(sizes.schedules));
  for (int i = 0; i < sizes.schedules; ++i) {
    FocusSchedule schedule;
    schedule.id = uuidFrom(random);
    schedule.name = "Schedule " + std::to_string(i);
    schedule.modeId = modes[static_cast<std::size_t>(i) % modes.size()].id;
    schedule.days = {Weekday::sunday,   Weekday::monday, Weekday::tuesday, Weekday::wednesday,
                     Weekday::thursday, Weekday::friday, Weekday::saturday};
    schedule.startMinutes = startMinutes;
    schedule.endMinutes = endMinutes;
    schedule.breakCount = i % 3;
    schedule.breakDurationSeconds = 300;
    schedule.isEnabled = true;
    schedules.push_back(std::move(schedule));
  }
  return schedules;
}

BlockingRules makeRules(int hosts, platform::Instant endsAt) {
  std::mt19937_64 random(21);
  BlockingRules rules{uuidFrom(random),
                      BlockingRules::Mode::allow,
                      {},
                      endsAt,
                      {"com.tinyspeck.slackmacgap", "us.zoom.xos"}};
  for (int h = 0; h < hosts; ++h) rules.hosts.push_back(site(0, h));
  return rules;
}

const std::vector<std::string>& hostCorpus() {
  static const std::vector<std::string> corpus = {
      "example.com",
      "news.example.co.uk",
      "WWW.Example.COM",
      "  mail.example.org\n",
      "\tdocs.example.net ",
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
      "http://user:secret@host.example:8080/path",
      "HTTPS://Reddit.com/r/programming/",
      "reddit.com/r/programming",
      "twitter.com?lang=en",
      "news.ycombinator.com#top",
      "example.com:443",
      "example.com:https",
      "[2001:db8::1]:8443",
      "[::1]",
      "http://[2001:db8::2]/index.html",
      "192.168.0.1:80",
      "localhost",
      "host.example.",
      "host.example..",
      "m\u00fcnchen.de",
      "XN--MNCHEN-3YA.DE",
      "\u4f8b\u3048.\u30c6\u30b9\u30c8",
      "stra\u00dfe.example",
      "\u0130stanbul.example",
      "a.\u0301b.example",
      "caf\u00e9.example/men\u00fc",
      "ftp://files.example.net/pub",
      "slack.com",
      "teams.microsoft.com",
      "x:y:z",
      "?q",
      "#frag",
      "/path/only",
      "",
      "   ",
  };
  return corpus;
}

}  // namespace varn::bench
