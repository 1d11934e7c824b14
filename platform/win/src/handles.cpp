/*
 * Keeps a mutex-guarded map from numeric handle values to shared objects, and provides the one
 * mutex under which waits run. Registering adds an entry, a lookup hands out another shared
 * reference, and closing drops the table's own. An object therefore outlives its handle for as
 * long as a caller still holds it.
 */
#include "handles.h"

#include <cerrno>
#include <unordered_map>

#include <win/error.h>
#include <win/sync.h>

namespace zt::win {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<UINT_PTR, std::shared_ptr<HandleObject>> objects;
  // Grows by 4 per handle and is not wound back on close, so a stale handle finds nothing instead
  // of a newer object.
  UINT_PTR next = 0x1000;
};

Table& GetTable() {
  static Table* table = new Table;  // outlives threads that end after exit
  return *table;
}

}  // namespace

std::mutex& WaitMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

void Waitable::NotifyWaiters() {
  for (auto* waiter : waiters) waiter->notify_all();
}

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  UINT_PTR value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

bool UnregisterHandle(HANDLE handle) {
  // Locals are destroyed in reverse order, so this must stay declared before the lock. An object
  // whose destructor used the table would otherwise deadlock.
  std::shared_ptr<HandleObject> object;  // destroyed outside the lock
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<UINT_PTR>(handle));
  if (it == table.objects.end()) return false;
  object = std::move(it->second);
  table.objects.erase(it);
  return true;
}

BOOL FailErrno() {
  SetLastError(ZtWin32ErrorFromErrno(errno));
  return FALSE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace zt::win

BOOL CloseHandle(HANDLE handle) {
  if (!zt::win::UnregisterHandle(handle)) return zt::win::Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
