/*
 * Builds place-search clients through one process-wide factory; replacing it affects only clients
 * created later.
 */
#include "PlaceSearch.h"

#include "HttpPlaceSearch.h"

namespace platform {

namespace {

// Constructed on first use, so static initializers elsewhere can call it.
PlaceSearch::Factory& factory() {
    static PlaceSearch::Factory f;
    return f;
}

} // namespace

PlaceSearch::~PlaceSearch() = default;

std::unique_ptr<PlaceSearch> PlaceSearch::create(PlaceSearchDelegate* delegate) {
    std::unique_ptr<PlaceSearch> client =
        factory() ? factory()() : std::unique_ptr<PlaceSearch>(HttpPlaceSearch::fromEnvironment());
    // A custom factory must return non-null, since its result is dereferenced here.
    client->setDelegate(delegate);
    return client;
}

void PlaceSearch::setFactory(Factory f) {
    factory() = std::move(f);
}

} // namespace platform
