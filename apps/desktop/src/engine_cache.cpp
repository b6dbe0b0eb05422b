/*
 * Keeps one loaded engine under its key and lets concurrent callers for that key share a single
 * load. get announces the load under the lock, runs the loader with the lock released and then
 * stores the result. With keep false it may reuse a cached engine or join a running load, but its
 * own result is not cached.
 */
#include "vocira/desktop/engine_cache.hpp"

#include <exception>

namespace vocira_desktop_lib {

namespace {

using Loaded = vocira_core::Result<EngineCache::EnginePtr>;

Loaded run(const EngineCache::Loader& load) {
  try {
    return load();
  } catch (const std::exception& e) {
    return vocira_core::Err(std::string(e.what()));
  }
}

}  // namespace

vocira_core::Result<EngineCache::EnginePtr> EngineCache::get(const std::string& key, const Loader& load, bool keep) {
  std::promise<Loaded> loading;
  std::shared_future<Loaded> other;
  std::uint64_t generation = 0;
  {
    auto guard = lock_.lock();
    if (engine_ && key_ == key) return engine_;
    if (loading_.valid() && loading_key_ == key) {
      other = loading_;
    } else if (keep) {
      loading_key_ = key;
      loading_ = loading.get_future().share();
      generation = ++generation_;
    }
  }
  if (other.valid()) return other.get();  // loaded by another caller meanwhile
  if (!keep) return run(load);

  Loaded loaded = run(load);
  {
    auto guard = lock_.lock();
    // A put, a clear or a newer load has raised generation_ if this differs; the engine then still
    // reaches its callers but stays out of the cache.
    if (generation_ == generation) {
      if (loaded) {
        key_ = key;
        engine_ = *loaded;
      }
      loading_key_.clear();
      loading_ = {};
    }
  }
  loading.set_value(loaded);
  return loaded;
}

std::string EngineCache::key() {
  auto guard = lock_.lock();
  return engine_ ? key_ : std::string();
}

void EngineCache::put(const std::string& key, EnginePtr engine) {
  auto guard = lock_.lock();
  key_ = key;
  engine_ = std::move(engine);
  loading_key_.clear();
  loading_ = {};
  ++generation_;
}

void EngineCache::clear() {
  auto guard = lock_.lock();
  key_.clear();
  engine_.reset();
  loading_key_.clear();
  loading_ = {};
  ++generation_;
}

}  // namespace vocira_desktop_lib
