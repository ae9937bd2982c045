#pragma once
// What the community screens hand to the screens they open; those screens implement these.

#include "Records.h"

// A screen about one board (its posts, a new post on it): it takes the board's record
// before it shows.
class PlacardReceiver {
public:
    virtual ~PlacardReceiver() = default;
    virtual void setPlacard(const KuvoPlacard& placard) = 0;
};

// A screen about one post: it takes the post's record before it shows.
class PostReceiver {
public:
    virtual ~PostReceiver() = default;
    virtual void setPost(const KuvoPosts& post) = 0;
};
