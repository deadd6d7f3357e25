#include "app/state.h"

namespace app {

State State::from_db(Database database) {
  return State{std::make_shared<SharedDatabase>(std::move(database)),
               std::make_shared<ImportQueue>(), std::make_shared<SharedSettings>()};
}

}  // namespace app
