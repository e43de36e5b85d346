// Runs the LZMA SDK's SHA-1, the same library objects the patcher links,
// on a thread started as the patcher starts its worker (CreateThread), along
// each path this CPU can take: the software one always, the SHA-instruction
// one where the CPU has the extensions, and the default the patcher uses.
// The 32-bit build calls each one with the stack misaligned by 0, 4, 8 and
// 12 bytes, as a caller that keeps only the 4 bytes Windows promises may
// leave it; a function that assumed more would fault here. The 64-bit
// calling convention aligns every call to 16 bytes and Windows' own code
// relies on that, so there the paths run at the alignment Windows gives.
//
// Prints "cpu sha: yes" or "cpu sha: no", one "ok PATH offset N" line per
// run, and exits 0 when every digest is right; a wrong digest prints "fail:"
// and exits 1; a fault ends the process with its exception code.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Sha1.h"
#include "tests/support/hex_digest.h"

namespace {

// Calls `function(argument)` with the stack pointer `offset` bytes below a
// 16-byte boundary at the call, the place where the compiler's default
// assumes it is aligned.
using Call = void (*)(void*);
extern "C" void CallWithStackOffset(Call function, void* argument,
                                    unsigned offset) __asm__("call_with_stack_offset");

#if defined(__i386__)
constexpr unsigned kOffsets[] = {0, 4, 8, 12};
__asm__(
    ".text\n"
    ".globl call_with_stack_offset\n"
    "call_with_stack_offset:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"   // function
    "  movl 12(%ebp), %edx\n"  // argument
    "  movl 16(%ebp), %ecx\n"  // offset
    "  andl $-16, %esp\n"
    "  subl %ecx, %esp\n"
    "  subl $12, %esp\n"
    "  pushl %edx\n"  // 16 bytes pushed since the boundary minus the offset
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");
#elif defined(__x86_64__)
constexpr unsigned kOffsets[] = {0};
__asm__(
    ".text\n"
    ".globl call_with_stack_offset\n"
    "call_with_stack_offset:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  andq $-16, %rsp\n"
    "  subq %r8, %rsp\n"
    "  subq $32, %rsp\n"  // the callee's home area for its register arguments
    "  movq %rcx, %rax\n"
    "  movq %rdx, %rcx\n"
    "  call *%rax\n"
    "  movq %rbp, %rsp\n"
    "  popq %rbp\n"
    "  ret\n");
#else
#error "x86 or x64 only"
#endif

std::string Hex(const std::uint8_t* digest) {
  return patcher::testing::HexDigest(digest, SHA1_DIGEST_SIZE);
}

struct Vector {
  std::vector<std::uint8_t> bytes;
  const char* digest;
};

std::vector<std::uint8_t> Text(const char* text) {
  return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

// FIPS 180 examples, plus a million bytes fed in uneven pieces so that the
// block loop runs on unaligned data and across calls.
std::vector<Vector> Vectors() {
  return {
      {Text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::vector<std::uint8_t>(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

struct Run {
  unsigned algorithm;  // SHA1_ALGO_SW, SHA1_ALGO_HW or SHA1_ALGO_DEFAULT
  bool ok = false;
  std::string problem;
};

void HashEveryVector(void* argument) {
  Run& run = *static_cast<Run*>(argument);
  for (const Vector& vector : Vectors()) {
    CSha1 sha;
    Sha1_Init(&sha);
    if (run.algorithm != SHA1_ALGO_DEFAULT && !Sha1_SetFunction(&sha, run.algorithm)) {
      run.problem = "the path cannot be chosen";
      return;
    }
    std::size_t done = 0, piece = 1;
    while (done < vector.bytes.size()) {
      const std::size_t size = std::min(piece, vector.bytes.size() - done);
      Sha1_Update(&sha, vector.bytes.data() + done, size);
      done += size;
      piece = piece * 3 + 1;
    }
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1_Final(&sha, digest);
    if (Hex(digest) != vector.digest) {
      run.problem = "digest of " + std::to_string(vector.bytes.size()) + " bytes is " +
                    Hex(digest) + ", not " + vector.digest;
      return;
    }
  }
  run.ok = true;
}

struct Plan {
  bool cpu_has_sha = false;
  int failures = 0;
};

const char* PathName(unsigned algorithm) {
  return algorithm == SHA1_ALGO_SW   ? "software"
         : algorithm == SHA1_ALGO_HW ? "hardware"
                                     : "default";
}

DWORD WINAPI Worker(LPVOID argument) {
  Plan& plan = *static_cast<Plan*>(argument);
  std::vector<unsigned> algorithms = {SHA1_ALGO_SW, SHA1_ALGO_DEFAULT};
  if (plan.cpu_has_sha) algorithms.push_back(SHA1_ALGO_HW);
  for (unsigned algorithm : algorithms) {
    for (unsigned offset : kOffsets) {
      Run run{algorithm};
      CallWithStackOffset(HashEveryVector, &run, offset);
      if (run.ok) {
        std::printf("ok %s offset %u\n", PathName(algorithm), offset);
      } else {
        std::printf("fail: %s offset %u: %s\n", PathName(algorithm), offset, run.problem.c_str());
        ++plan.failures;
      }
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main() {
  // As the patcher does before its first digest: picks the SHA instructions
  // where the CPU has them.
  Sha1Prepare();
  Plan plan;
  CSha1 probe;
  plan.cpu_has_sha = Sha1_SetFunction(&probe, SHA1_ALGO_HW) != 0;
  std::printf("cpu sha: %s\n", plan.cpu_has_sha ? "yes" : "no");
  std::fflush(stdout);
  HANDLE worker = CreateThread(nullptr, 0, Worker, &plan, 0, nullptr);
  if (worker == nullptr) {
    std::printf("fail: no worker thread\n");
    return 1;
  }
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return plan.failures == 0 ? 0 : 1;
}
