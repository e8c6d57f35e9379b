// Reading 10,000 people from the desktop's address book (Evolution Data
// Server on a private session bus), as the address book's name list does,
// beside the library's own bare listing of the same book in one run: open
// the registry, connect every enabled book and fetch its contacts. Goal:
// within 3x the bare listing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <libebook/libebook.h>

#include "bench/figures.h"
#include "native/contacts_book.h"
#include "testing/evolution_book.h"

namespace {

constexpr int kContacts = 10'000;
constexpr int kBatch = 500;
constexpr int kRuns = 5;

// The library alone: every enabled book's contacts fetched and released.
std::size_t bare_listing() {
  std::size_t count = 0;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
  if (registry == nullptr) return 0;
  GList* books = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* item = books; item != nullptr; item = item->next) {
    EClient* client = e_book_client_connect_sync(E_SOURCE(item->data), 5, nullptr, nullptr);
    if (client == nullptr) continue;
    GSList* found = nullptr;
    if (e_book_client_get_contacts_sync(E_BOOK_CLIENT(client), "", &found, nullptr, nullptr)) {
      count += g_slist_length(found);
      g_slist_free_full(found, g_object_unref);
    }
    g_object_unref(client);
  }
  g_list_free_full(books, g_object_unref);
  g_object_unref(registry);
  return count;
}

}  // namespace

int main() {
  ostrel::testing::EvolutionBook book;
  if (!book.bus_ready() || !book.start_services()) {
    std::fprintf(stderr, "Evolution Data Server could not start on a private bus\n");
    return 1;
  }
  for (int start = 0; start < kContacts; start += kBatch) {
    std::vector<ostrel::testing::BookContact> batch;
    for (int i = start; i < start + kBatch; ++i) {
      batch.push_back({.given = "Given" + std::to_string(i), .family = "Family", .org = "Org",
                       .phones = {"+1555" + std::to_string(1'000'000 + i)},
                       .emails = {"p" + std::to_string(i) + "@example.com"}});
    }
    if (!book.add_many(batch)) {
      std::fprintf(stderr, "cannot add contacts\n");
      return 1;
    }
  }
  ostrel_contacts_use_book(nullptr);

  std::vector<double> ours, bare;
  std::size_t listed = 0, fetched = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    char* names = ostrel_contacts_names_json(kContacts * 2);
    ours.push_back(ostrel::bench::ms_since(start));
    if (names == nullptr) {
      std::fprintf(stderr, "the address book gave no list\n");
      return 1;
    }
    listed = std::string(names).size();
    std::free(names);
    start = std::chrono::steady_clock::now();
    fetched = bare_listing();
    bare.push_back(ostrel::bench::ms_since(start));
  }
  double o = ostrel::bench::median(ours), b = ostrel::bench::median(bare);
  std::printf("contacts_book_bench: %zu contacts fetched, a %zu-byte name list\n", fetched, listed);
  std::printf("  name list of the desktop's book  %8.1f ms (median of %d)\n", o, kRuns);
  std::printf("  bare listing by the library      %8.1f ms\n", b);
  std::printf("  ratio %.2fx (goal: within 3x)\n", o / b);
  return 0;
}
