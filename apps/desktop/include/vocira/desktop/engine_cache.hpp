// The one speech engine kept loaded, shared by dictation and meeting jobs.
//
// Whoever asks first loads it, outside the lock; whoever asks for the same
// model meanwhile waits for that load instead of loading the model again.
//
//   auto engine = cache.get("local:small", [&] { return load_engine(dir, "small"); });
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "vocira/core/engine.hpp"
#include "vocira/core/named_lock.hpp"
#include "vocira/core/result.hpp"

namespace vocira_desktop_lib {

class EngineCache {
 public:
  using EnginePtr = std::shared_ptr<vocira_core::engine::Transcriber>;
  using Loader = std::function<vocira_core::Result<EnginePtr>()>;

  // The engine cached (or being loaded) under `key`; otherwise one made by
  // `load`, which takes the place of the cached one once it has loaded when
  // `keep` is true. A failed load keeps the engine that was there, and the
  // next call for its key tries again.
  vocira_core::Result<EnginePtr> get(const std::string& key, const Loader& load, bool keep = true);

  // The key of the loaded engine ("local:<model id>"); "" when none is.
  std::string key();

  // Caches `engine` under `key`, as a load would.
  void put(const std::string& key, EnginePtr engine);

  // Forgets the cached engine; a load under way is not kept when it ends.
  // A job holding the engine keeps it alive until it lets go.
  void clear();

 private:
  vocira_core::NamedMutex lock_{"engine lock"};
  // All guarded by lock_.
  std::string key_;
  EnginePtr engine_;
  std::string loading_key_;
  std::shared_future<vocira_core::Result<EnginePtr>> loading_;
  std::uint64_t generation_ = 0;  // moves on with every change, so a stale load is not kept
};

}  // namespace vocira_desktop_lib
