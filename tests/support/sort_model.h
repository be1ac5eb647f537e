// What rostrim must make of address lines, worked out the plain way: every key
// blank-filled to one width (126 bytes, or the longest key) and the keys sorted as
// byte strings in memory. And lists of random keys to compare the tool against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rost::testing {

// The key of an address line: its lower-cased domain part, "@", its local part.
inline std::string KeyOf(const std::string& line) {
  std::string address = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
  size_t at = address.find('@');
  std::string domain = address.substr(at + 1);
  for (char& c : domain)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return domain + "@" + address.substr(0, at);
}

inline std::string TrimBlanks(const std::string& text) {
  size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// The rewritten addresses of these keys (no plus mode), with /ND when asked.
inline std::string Rewritten(std::vector<std::string> keys, bool removeRepeats = false) {
  size_t width = 126;
  for (const std::string& key : keys) width = std::max(width, key.size());
  for (std::string& key : keys) key.resize(width, ' ');
  std::sort(keys.begin(), keys.end());
  if (removeRepeats) keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string bytes;
  for (const std::string& key : keys) {
    size_t at = key.rfind('@');
    bytes += TrimBlanks(key.substr(at + 1)) + "@" + TrimBlanks(key.substr(0, at)) + "\r\n";
  }
  return bytes;
}

inline std::string RewrittenLines(const std::vector<std::string>& lines, bool removeRepeats = false) {
  std::vector<std::string> keys;
  for (const std::string& line : lines) keys.push_back(KeyOf(line));
  return Rewritten(keys, removeRepeats);
}

// Address lines of random keys: bytes below the blank, blanks inside and at the
// ends, upper case, bytes above 127, now and then a key beyond 126 bytes, and
// repeats of earlier lines, some with the domain in upper case or a trailing
// blank. No CR, Ctrl-Z or "+" (plus mode would add blanks).
inline std::vector<std::string> RandomAddressLines(int count, uint32_t seed) {
  static const std::string kBytes = std::string("\0\x01\t\x1f", 4) + "  !.-_09@AZaz\xe1\xff";
  std::mt19937 random(seed);
  auto part = [&](size_t longest) {
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text)
      c = random() % 3 == 0 ? kBytes[random() % kBytes.size()] : static_cast<char>('a' + random() % 4);
    return text;
  };
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) {
    if (!lines.empty() && random() % 10 == 0) {
      std::string line = lines[random() % lines.size()];
      if (random() % 2 == 0) {
        size_t at = line.find('@');
        for (size_t c = at + 1; c < line.size(); ++c)
          if (line[c] >= 'a' && line[c] <= 'z') line[c] = static_cast<char>(line[c] - 32);
      } else {
        line += ' ';
      }
      lines.push_back(line);
      continue;
    }
    std::string local = part(random() % 50 == 0 ? 160 : 24);
    local.erase(std::remove(local.begin(), local.end(), '@'), local.end());
    lines.push_back(local + "@" + part(30));
  }
  return lines;
}

}  // namespace rost::testing
