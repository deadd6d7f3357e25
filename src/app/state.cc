/*
 * Builds the application state, moving the database into the heap object that copies of it share.
 */
#include "app/state.h"

namespace app {

State State::from_db(Database database, std::filesystem::path upload_dir) {
  return State{std::make_shared<SharedDatabase>(std::move(database)),
               std::make_shared<ImportQueue>(), std::make_shared<SharedSettings>(),
               std::move(upload_dir)};
}

}  // namespace app
