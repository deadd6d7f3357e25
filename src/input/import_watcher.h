#pragma once

#include <cstdint>
#include <string_view>

// What an import shows of itself while it runs, for a progress display.
namespace app {

// The steps of one import, in the order they come.
enum class ImportPhase {
  kReading,     // opening and listing the archive, loading what is stored already
  kIndexing,    // handing the archive's posts to the index
  kCommitting,  // making them durable
  kMerging,     // waiting for the index merges the commit started
};

// "reading", "indexing", "committing" or "merging".
std::string_view phase_name(ImportPhase phase);

// Told about one import as it goes, on the importing thread.
class ImportWatcher {
 public:
  virtual ~ImportWatcher() = default;
  // The import moved on to `phase`; called once per phase, in order.
  virtual void phase(ImportPhase phase) = 0;
  // While indexing: `fraction` (0 to 1) of the archive is read and `posts` posts were
  // handed to the index. Called about once per post; need not reach 1.
  virtual void progress(float fraction, uint64_t posts) = 0;
};

}  // namespace app
