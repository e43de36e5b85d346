// Stands in for a patcher that crashes: its worker thread reads an address
// that is never mapped, the fault the suites must report within seconds as a
// failure that names the exception code and address, instead of waiting on
// a crash debugger or a pipe.
#include <windows.h>

namespace {

DWORD WINAPI Worker(LPVOID) {
  volatile const DWORD* unmapped = reinterpret_cast<const DWORD*>(~static_cast<UINT_PTR>(15));
  return *unmapped;
}

}  // namespace

int main() {
  HANDLE worker = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr);
  if (worker == nullptr) return 1;
  WaitForSingleObject(worker, INFINITE);
  return 0;
}
