#include "platform/session/session.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace session {
namespace {

struct Store {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string path;        // configured or private file
  bool privateFile = false;
  unsigned long generation = 0;
  std::vector<std::pair<SaveHook, LoadHook>> hooks;
};

Store& S() {
  static Store s;
  return s;
}

std::string Trim(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && (v[a] == ' ' || v[a] == '\t' || v[a] == '\r')) ++a;
  while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t' || v[b - 1] == '\r')) --b;
  return std::string(v.substr(a, b - a));
}

bool ReadFile(const std::string& path, std::vector<std::pair<std::string, std::string>>& out,
              std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read session file " + path;
    return false;
  }
  out.clear();
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      if (error) *error = path + ":" + std::to_string(lineNo) + ": expected 'key = value'";
      return false;
    }
    std::string key = Trim(std::string_view(t).substr(0, eq));
    std::string value = Trim(std::string_view(t).substr(eq + 1));
    if (key.empty()) {
      if (error) *error = path + ":" + std::to_string(lineNo) + ": empty key";
      return false;
    }
    bool replaced = false;
    for (auto& e : out)
      if (e.first == key) {
        e.second = value;
        replaced = true;
      }
    if (!replaced) out.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

void RemovePrivate() {
  Store& s = S();
  if (s.privateFile && !s.path.empty()) std::remove(s.path.c_str());
}

unsigned long GenerationOf(const std::vector<std::pair<std::string, std::string>>& e) {
  for (auto& kv : e)
    if (kv.first == "generation") return std::strtoul(kv.second.c_str(), nullptr, 10);
  return 0;
}

}  // namespace

bool Load(std::string* error) {
  Store& s = S();
  const char* env = std::getenv(kEnvVar);
  if (!env || !*env) return true;
  std::vector<std::pair<std::string, std::string>> entries;
  if (!ReadFile(env, entries, error)) return false;
  s.entries = std::move(entries);
  s.path = env;
  s.generation = GenerationOf(s.entries);
  return true;
}

std::string FilePath() { return S().privateFile ? std::string() : S().path; }

std::string BaseDir() {
  Store& s = S();
  if (!s.path.empty() && !s.privateFile) {
    size_t slash = s.path.rfind('/');
    if (slash == std::string::npos) {
      char buf[4096];
      return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
    }
    return slash == 0 ? std::string("/") : s.path.substr(0, slash);
  }
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool Has(std::string_view key) {
  for (auto& e : S().entries)
    if (e.first == key) return true;
  return false;
}

std::string Get(std::string_view key, std::string_view fallback) {
  for (auto& e : S().entries)
    if (e.first == key) return e.second;
  return std::string(fallback);
}

void Set(std::string_view key, std::string_view value) {
  for (auto& e : S().entries)
    if (e.first == key) {
      e.second = std::string(value);
      return;
    }
  S().entries.emplace_back(std::string(key), std::string(value));
}

void Erase(std::string_view key) {
  auto& v = S().entries;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->first == key) {
      v.erase(it);
      return;
    }
}

std::vector<std::pair<std::string, std::string>> WithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : S().entries)
    if (e.first.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}

bool Save() {
  Store& s = S();
  if (s.path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvdos-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    s.path = name.data();
    s.privateFile = true;
    setenv(kEnvVar, s.path.c_str(), 1);
    std::atexit(RemovePrivate);
  }
  ++s.generation;
  Set("generation", std::to_string(s.generation));
  std::string tmpPath = s.path + ".new";
  {
    std::ofstream out(tmpPath, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "# DOS session of the Zelvane setup programs\n";
    for (auto& e : s.entries) out << e.first << " = " << e.second << "\n";
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmpPath.c_str(), s.path.c_str()) == 0;
}

void AddHooks(SaveHook save, LoadHook load) { S().hooks.emplace_back(save, load); }

bool BeforeChild() {
  for (auto& h : S().hooks)
    if (h.first) h.first();
  return Save();
}

void AfterChild() {
  Store& s = S();
  std::vector<std::pair<std::string, std::string>> entries;
  bool childWrote = false;
  if (!s.path.empty() && ReadFile(s.path, entries, nullptr)) {
    unsigned long g = GenerationOf(entries);
    if (g != s.generation) {
      childWrote = true;
      s.entries = std::move(entries);
      s.generation = g;
    }
  }
  for (auto& h : s.hooks)
    if (h.second) h.second(childWrote);
}

void Flush() {
  Store& s = S();
  if (s.path.empty() || s.privateFile) return;
  for (auto& h : s.hooks)
    if (h.first) h.first();
  Save();
}

}  // namespace session
