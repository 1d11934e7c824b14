// Links between clips, and between filters: an owner keeps the objects linked
// to it, and each object has one link owner at a time.
#pragma once

#include <win/types.h>

#include <algorithm>
#include <vector>

// Links `other` to `owner` (bLink) or takes the link away. Linking an object
// that another owner holds first unlinks it there, so that no owner keeps a
// stale entry. `otherOwner` is the other object's link-owner field.
template <class T>
void ZtSetLink(T* owner, std::vector<T*>& linked, T* other, T*& otherOwner, BOOL bLink) {
  auto it = std::find(linked.begin(), linked.end(), other);
  if (bLink) {
    if (otherOwner != nullptr && otherOwner != owner) otherOwner->Link(other, FALSE);
    if (it == linked.end()) linked.push_back(other);
    otherOwner = owner;
  } else if (it != linked.end()) {
    linked.erase(it);
    otherOwner = nullptr;
  }
}
