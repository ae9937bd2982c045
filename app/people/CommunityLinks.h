#pragma once
// What the community screens hand to the screens they open; those screens implement these.

#include "Records.h"

// A screen about one board (its post list, the post editor): it takes the board's record
// before its view loads.
class PlacardReceiver {
public:
    virtual ~PlacardReceiver() = default;
    virtual void setPlacard(const KuvoPlacard& placard) = 0;
};

// A screen about one post: it takes the post's record before its view loads.
class PostReceiver {
public:
    virtual ~PostReceiver() = default;
    virtual void setPost(const KuvoPosts& post) = 0;
};
