// core/resource_registry.cpp - the resource scripts registered by the program.
//
// Registration runs at static-init time, so it only stores the text; the
// scripts are parsed on the first lookup (or by CheckResources at start-up).
#include <cstdio>
#include <mutex>

#include "ce/window.h"
#include "core/resource_script.h"
#include "core/trace.h"

namespace ce::host {

namespace {

struct Entry {
  std::string file;                               // the script's name
  std::string text;                               // its bytes
  std::map<std::string, std::string> includes;    // its headers by name
  std::shared_ptr<const ResourceScript> parsed;   // after parsing
};

struct Registry {
  std::mutex lock;
  std::vector<Entry> entries;  // in registration order
  std::string fault;           // the first parse fault, reported once
  bool reported = false;       // fault written to stderr
};

Registry& registry() {
  static Registry* r = new Registry;  // registration may precede any other static
  return *r;
}

// Parses what is not parsed yet; the caller holds the lock.
void ParseAll(Registry& r) {
  for (Entry& e : r.entries) {
    if (e.parsed) continue;
    auto loader = [&e](const std::string& name) -> std::optional<std::string> {
      std::string base = name.substr(name.find_last_of("/\\") + 1);
      for (const auto& [n, text] : e.includes)
        if (n == name || n == base) return text;
      return std::nullopt;
    };
    e.parsed = std::make_shared<const ResourceScript>(ParseResourceScript(e.file, e.text, loader));
  }
}

// Parses and reports a fault once; false when a script is faulty.
bool Ready(Registry& r) {
  try {
    ParseAll(r);
    return true;
  } catch (const ResourceError& e) {
    if (!r.reported) {
      r.reported = true;
      std::fprintf(stderr, "resources: %s\n", e.what());
      Trace(std::string("resources: ") + e.what());
    }
    return false;
  }
}

}  // namespace

void RegisterResourceScript(const ResourceText& script, const ResourceText* includes,
                            std::size_t includeCount) {
  std::map<std::string, std::string> inc;
  for (std::size_t i = 0; i < includeCount; ++i)
    inc[includes[i].name] = std::string(reinterpret_cast<const char*>(includes[i].bytes), includes[i].size);
  RegisterResourceScriptText(script.name,
                             std::string_view(reinterpret_cast<const char*>(script.bytes), script.size),
                             std::move(inc));
}

void RegisterResourceScriptText(const std::string& fileName, std::string_view text,
                                std::map<std::string, std::string> includes) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  r.entries.push_back({fileName, std::string(text), std::move(includes), nullptr});
  r.reported = false;
}

void ForgetResourceScripts() {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  r.entries.clear();
  r.reported = false;
}

void CheckResources() {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  ParseAll(r);
}

std::shared_ptr<const DialogTemplate> FindDialogTemplate(LPCWSTR name) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  if (!name || !Ready(r)) return nullptr;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    if (const DialogTemplate* d = it->parsed->FindDialog(name))
      return std::shared_ptr<const DialogTemplate>(it->parsed, d);
  return nullptr;
}

std::shared_ptr<const IconResource> FindIconResource(LPCWSTR name) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  if (!name || !Ready(r)) return nullptr;
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
    if (const IconResource* i = it->parsed->FindIcon(name))
      return std::shared_ptr<const IconResource>(it->parsed, i);
  return nullptr;
}

}  // namespace ce::host
