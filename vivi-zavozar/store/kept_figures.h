// Figures a connection keeps between requests (counts over a whole table),
// together with the store's change marks of the moment they were kept: the
// rows this connection has changed so far, rolled-back ones included, and
// the commits of any other connection. While neither mark has moved no row
// was written since, so the kept figures still describe the store and a
// request can start from them instead of counting the whole table again.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace detail {

struct KeptFigures {
  std::int64_t changes = 0;
  std::int64_t data_version = 0;
  virtual ~KeptFigures() = default;
};

template <typename T>
struct KeptValue : KeptFigures {
  explicit KeptValue(T v) : value(std::move(v)) {}
  T value;
};

// The figures under `name` when the marks have not moved since they were
// kept, else null.
Result<const KeptFigures*> unchanged(Replica& replica, const char* name);
void keep(Replica& replica, const char* name, std::unique_ptr<KeptFigures> figures);

}  // namespace detail

// The figures kept under `name` while the store is unchanged since, else null.
template <typename T>
Result<const T*> unchanged_figures(Replica& replica, const char* name) {
  auto kept = detail::unchanged(replica, name);
  if (!kept) return std::unexpected(kept.error());
  const auto* value = dynamic_cast<const detail::KeptValue<T>*>(*kept);
  return value ? &value->value : nullptr;
}

// Keeps `figures` under `name` for the store as it stands now. Outside a
// transaction only, since a rollback would undo the rows they describe
// without any mark moving: inside one, whatever was kept is dropped.
template <typename T>
void keep_figures(Replica& replica, const char* name, T figures) {
  detail::keep(replica, name, std::make_unique<detail::KeptValue<T>>(std::move(figures)));
}

// Drops the figures kept under `name`.
void forget_figures(Replica& replica, const char* name);

}  // namespace ostrel::worker
