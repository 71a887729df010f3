/*
 * Parses the command line into a map from option name to its string value, once. Typed getters
 * then convert a value on demand and return the caller's default when the option is absent.
 */
#pragma once
// Command-line options of the agent emulator: "--name value" pairs and bare
// "--flag"s, read by each module through typed getters.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace sim {

class Options {
 public:
  // Throws std::invalid_argument on anything that is not an option.
  static Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.rfind("--", 0) != 0 || arg.size() < 3) throw std::invalid_argument("unexpected argument: " + arg);
      std::string name = arg.substr(2);
      // The next argument is taken as the value unless it starts with "--", so "--rate -5" stores
      // "-5", while a bare flag stores "1". A repeated option keeps its last value.
      if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
        o.values_[name] = argv[++i];
      } else {
        o.values_[name] = "1";
      }
    }
    return o;
  }

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string str(const std::string& name, const std::string& def = "") const {
    auto it = values_.find(name);
    return it == values_.end() ? def : it->second;
  }
  long long num(const std::string& name, long long def) const {
    auto it = values_.find(name);
    if (it == values_.end()) return def;
    std::size_t used = 0;
    long long v = std::stoll(it->second, &used);
    // stoll and stod already throw when no number leads the text; this check also rejects trailing
    // text, so "12ms" fails instead of reading as 12.
    if (used != it->second.size()) throw std::invalid_argument("--" + name + " needs a number");
    return v;
  }
  double real(const std::string& name, double def) const {
    auto it = values_.find(name);
    if (it == values_.end()) return def;
    std::size_t used = 0;
    double v = std::stod(it->second, &used);
    if (used != it->second.size()) throw std::invalid_argument("--" + name + " needs a number");
    return v;
  }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace sim
