/*
 * Gathers a snapshot of the running application for the status page and renders the changelog.
 * AppStatus::make reads the shared state in steps: first the database folder, then the import
 * queue, then the settings. Each step copies what it needs into the result, so the snapshot can be
 * used without a lock, but its parts may come from slightly different moments. The changelog needs
 * no shared state and comes last.
 */
#include "app/app_status.h"

#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <variant>

#include <cmark.h>

#include "vorlane/core/utf8.h"

namespace app {
namespace {

// The changelog as the page's about dialog shows it (rendered to HTML on each call).
constexpr std::string_view kChangelog = R"(# Changelog

**Warning: before 1.0, database may be lost after an update.**

## v0.16 - 2024-05-04

- (!) this release breaks db compatibility; it will ask you to erase it on start
- import: fix media in new twitter archives
- import: support new mastodon zip archives
- add an `install` subcommand to copy the binary and place a .desktop file (linux only)
- store database in standard data dir (`~/.local/share/` or `AppData\Local`) instead of config

## v0.15 - 2023-04-15

- (!) this release breaks db compatibility; it will ask you to erase it on start
- fix twitter archive support (new path variations)
- opens a browser by default (and with `fennrake serve --open`)
- a new text font and more balanced text sizes
- settings, and a lighter theme

## v0.14 - 2021-12-27

- add mastodon polls
- add `flags` field
- support queries starting with a negation
- fix pagination over 10k posts

## v0.13 - 2021-06-11

- add post visibility icons
- open attachments in a popup
- keep attachments as individual files (reduce ram usage)
- delete uploaded files after import

## v0.12 - 2021-03-24

- ui improvements (about dialog, timeline hover, search help)
- boosts and retweets

## v0.11 - 2021-03-19

- media attachments
- json highlighting

## v0.10 - 2020-12-22

- urldecode imported file:// urls 
- store database in ~/.config/fennrake/ instead of the current directory
- add file upload form
)";

// The size of the database folder, or nothing while the database is being cleared.
struct Storage {
  std::string location;
  uint64_t size = 0;
};

Storage storage(SharedDatabase& shared) {
  // A failed try returns an empty location and size 0 at once instead of waiting. When it
  // succeeds, the shared lock lasts until the return value is built, covering both the reference
  // to the folder path and the size measurement. A size that cannot be measured also becomes 0,
  // but then the location is still filled in.
  std::shared_lock lock(shared.mu, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  const std::filesystem::path& dir = shared.database.dir();
  return {vorlane::debug_quoted(dir.string()), shared.folder_size.of(dir).value_or(0)};
}

}  // namespace

std::string changelog() {
  // cmark allocates the result with malloc by default, so it is released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> html(
      cmark_markdown_to_html(kChangelog.data(), kChangelog.size(), CMARK_OPT_DEFAULT), &std::free);
  return html ? std::string(html.get()) : std::string();
}

AppStatus AppStatus::make(const State& state) {
  AppStatus status;
  status.version = kAppVersion;
  Storage where = storage(*state.database);
  status.storage_location = std::move(where.location);
  status.storage_size = where.size;
  for (const std::shared_ptr<ImportQueueEntry>& entry : state.queue->entries()) {
    // The status is read once into a local, so the text and the summary describe the same state
    // even if the import moves on meanwhile. The pointer from get_if points into this local.
    const ImportStatus entry_status = entry->status();
    const auto* imported = std::get_if<ImportStatus::Imported>(&entry_status.value);
    status.import_queue.push_back({entry->remove_after_import, entry->path,
                                   entry_status.display_text(),
                                   imported ? std::optional(imported->summary) : std::nullopt});
  }
  {
    // The inner scope drops the settings lock before the Markdown is rendered.
    std::scoped_lock lock(state.settings->mu);
    status.attachments_url = state.settings->settings.attachments_url;
  }
  status.changelog = app::changelog();
  return status;
}

}  // namespace app
