// The end-to-end test driver: a Win32 console program that starts patcher.exe
// and works its windows as a user would, one step after another, printing
// what it sees as UTF-8 lines for the runner (run_e2e.py) to check.
//
//   e2e_driver.exe PATCHER.EXE WORKING_FOLDER STEP...
//
// Steps (every wait polls, with a timeout, and never sleeps a fixed time):
//   timeout MS        the waits of the steps after it give up after MS
//                     milliseconds (120,000 until then): for a benchmark's
//                     long runs
//   dialog            wait for the window "Patch Installer" of the patcher
//   text ID           print "text ID: TEXT" for control ID of the dialog
//   wait-text ID TEXT wait until control ID reads TEXT (UTF-8), then print it
//   box               wait for a message box captioned "Error" that the dialog
//                     owns; print "box: TEXT" and "buttons: ok|yes no"
//   answer yes|no|ok  press that button of the box, wait for the box to go
//   press             press the dialog's button (command 2)
//   press-at ID TEXT  watch control ID without pausing between reads and press
//                     the button the moment it reads TEXT; print "text ID:
//                     TEXT" and "pressed" (a user clicking as soon as the
//                     text shows, as early as anything outside can see it)
//   gone              wait for the dialog to go; a box meanwhile is a failure
//   browser           wait for the folder browser; print "browser: TITLE"
//   selected NAME     wait until the browser's selected folder is NAME (the
//                     preselection is made after the browser shows)
//   pick PATH         select the folder PATH (X:\a\b) in the browser's tree
//                     as a user would: expand each item on the way (the
//                     Right key) and select it; print "selected: NAME"
//   browse ok|cancel  press that button of the folder browser
//   shot NAME         print "shot: NAME" and wait for a line on standard input
//                     (the runner takes the screenshot meanwhile)
//   exit              wait for the patcher to end; print "exit: CODE", then
//                     "crash: exception 0xCODE" when an exception ended it,
//                     and "dialog-seen: yes|no" (whether any dialog appeared)
//   exit-within MS    as exit, but failing once MS milliseconds have passed
// The first line is "codepage: N", the processes' ANSI code page.
// Ends with status 0, or 3 after printing "fail: WHY" (the patcher is then
// terminated). A wait that finds the patcher gone says how it ended.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kTimeoutMs = 120000;
// Wine applies the browser's preselection or never does (see "End-to-end tests
// under Wine" in docs/windows-program.md).
constexpr DWORD kSelectionTimeoutMs = 20000;
constexpr DWORD kPollMs = 15;

PROCESS_INFORMATION g_patcher{};
bool g_dialog_seen = false;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool PatcherRunning() { return WaitForSingleObject(g_patcher.hProcess, 0) == WAIT_TIMEOUT; }

// How the patcher ended: its exit code, or the exception that ended it (a
// crash ends a process with the exception's code, 0xC0000005 and the like).
DWORD ExitCode() {
  DWORD code = 0;
  GetExitCodeProcess(g_patcher.hProcess, &code);
  return code;
}

bool Crashed(DWORD code) { return code >= 0xC0000000; }

std::string HowItEnded() {
  const DWORD code = ExitCode();
  char text[48];
  std::snprintf(text, sizeof text, Crashed(code) ? "exception 0x%08lX" : "exit code %lu",
                static_cast<unsigned long>(code));
  return text;
}

[[noreturn]] void Fail(const std::string& why) {
  Print("fail: " + why);
  if (g_patcher.hProcess != nullptr) {
    if (!PatcherRunning() && Crashed(ExitCode())) Print("crash: " + HowItEnded());
    TerminateProcess(g_patcher.hProcess, 99);
  }
  std::exit(3);
}

std::wstring WindowText(HWND window) {
  // WM_GETTEXT works across processes; the system copies the text.
  wchar_t buffer[4096];
  const LRESULT length =
      SendMessageW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], (LPARAM)buffer);
  return std::wstring(buffer, static_cast<std::size_t>(length));
}

std::wstring ClassName(HWND window) {
  wchar_t buffer[256];
  const int length = GetClassNameW(window, buffer, 256);
  return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool OwnedByPatcher(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == g_patcher.dwProcessId;
}

BOOL CALLBACK CollectPatcherWindow(HWND window, LPARAM param) {
  if (OwnedByPatcher(window) && IsWindowVisible(window)) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> PatcherTopWindows() {
  std::vector<HWND> windows;
  EnumWindows(CollectPatcherWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

HWND FindDialog() {
  for (HWND window : PatcherTopWindows()) {
    if (WindowText(window) == L"Patch Installer") return window;
  }
  return nullptr;
}

HWND FindBox(HWND dialog) {
  for (HWND window : PatcherTopWindows()) {
    if (window != dialog && ClassName(window) == L"#32770" && WindowText(window) == L"Error" &&
        GetWindow(window, GW_OWNER) == dialog) {
      return window;
    }
  }
  return nullptr;
}

HWND FindBrowser() {
  for (HWND window : PatcherTopWindows()) {
    if (ClassName(window) != L"#32770") continue;
    for (HWND child : Children(window)) {
      if (ClassName(child) == L"SysTreeView32") return window;
    }
  }
  return nullptr;
}

// The text of one tree view item. The item record has to live in the
// patcher's memory for TVM_GETITEMW, so it is put there and read back.
std::wstring TreeItemText(HWND tree, LRESULT item) {
  if (item == 0) return {};
  constexpr std::size_t kChars = 512;
  const SIZE_T size = sizeof(TVITEMW) + kChars * sizeof(wchar_t);
  void* remote = VirtualAllocEx(g_patcher.hProcess, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  if (remote == nullptr) Fail("tree: cannot reach the patcher's memory");
  TVITEMW record{};
  record.mask = TVIF_TEXT;
  record.hItem = reinterpret_cast<HTREEITEM>(item);
  record.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(TVITEMW));
  record.cchTextMax = kChars;
  std::wstring text;
  const BOOL written =
      WriteProcessMemory(g_patcher.hProcess, remote, &record, sizeof record, nullptr);
  const LRESULT got = SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote));
  if (written && got) {
    wchar_t buffer[kChars] = {};
    ReadProcessMemory(g_patcher.hProcess, record.pszText, buffer, sizeof buffer - sizeof(wchar_t),
                      nullptr);
    text = buffer;
  }
  VirtualFreeEx(g_patcher.hProcess, remote, 0, MEM_RELEASE);
  return text;
}

std::wstring SelectedTreeText(HWND tree) {
  return TreeItemText(tree, SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
}

std::vector<LRESULT> TreeChildren(HWND tree, LRESULT item) {
  std::vector<LRESULT> children;
  for (LRESULT child = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, item); child != 0;
       child = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, child)) {
    children.push_back(child);
  }
  return children;
}

std::wstring Lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Whether a tree item shows the path component `part`: a folder by its name
// (as Windows compares names, ignoring case), a drive "X:" by a text holding
// "(X:)" (the shell shows "Label (X:)") or by "X:" itself.
bool ShowsComponent(const std::wstring& text, const std::wstring& part) {
  const std::wstring a = Lower(text), b = Lower(part);
  if (a == b) return true;
  return b.size() == 2 && b[1] == L':' && a.find(L"(" + b + L")") != std::wstring::npos;
}

// Selects `item` as a user's click would (the browser follows the selection
// change) and expands it as the Right key does, which makes the browser list
// its subfolders.
void SelectAndExpand(HWND tree, LRESULT item) {
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, item);
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, item);
  SendMessageW(tree, WM_KEYDOWN, VK_RIGHT, 0);
  SendMessageW(tree, WM_KEYUP, VK_RIGHT, 0);
}

// The child of `parent` showing `part`, waiting for the browser to list the
// children; 0 when it has not appeared within the selection timeout.
LRESULT WaitForChild(HWND tree, LRESULT parent, const std::wstring& part) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    for (LRESULT child : TreeChildren(tree, parent)) {
      if (ShowsComponent(TreeItemText(tree, child), part)) return child;
    }
    if (!PatcherRunning() || GetTickCount64() - start > kSelectionTimeoutMs) return 0;
    Sleep(kPollMs);
  }
}

std::vector<std::wstring> PathComponents(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t end = path.find(L'\\', begin);
    const std::wstring part =
        path.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
    if (!part.empty()) parts.push_back(part);
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  return parts;
}

// Walks the browser's tree to `path` ("X:\a\b") as a user would: finds the
// drive under the desktop or one level below it (My Computer, whatever its
// localised name), then expands and selects each folder in turn. Ends with
// the folder selected; fails naming the component it could not find.
void PickInTree(HWND tree, const std::wstring& path) {
  const std::vector<std::wstring> parts = PathComponents(path);
  if (parts.empty()) Fail("pick: empty path");
  const LRESULT root = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
  if (root == 0) Fail("pick: the tree is empty");
  LRESULT current = 0;
  for (LRESULT top = root; top != 0 && current == 0;
       top = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, top)) {
    if (ShowsComponent(TreeItemText(tree, top), parts[0])) current = top;
  }
  if (current == 0) {
    // The desktop's children: the drive is among them or among theirs.
    SelectAndExpand(tree, root);
    const ULONGLONG start = GetTickCount64();
    while (TreeChildren(tree, root).empty()) {
      if (!PatcherRunning() || GetTickCount64() - start > kSelectionTimeoutMs) {
        Fail("pick: the desktop lists nothing");
      }
      Sleep(kPollMs);
    }
    for (LRESULT child : TreeChildren(tree, root)) {
      if (ShowsComponent(TreeItemText(tree, child), parts[0])) current = child;
    }
    for (LRESULT child : TreeChildren(tree, root)) {
      if (current != 0) break;
      SelectAndExpand(tree, child);
      // Items without subfolders list nothing; give each a short while.
      const ULONGLONG start = GetTickCount64();
      while (current == 0 && GetTickCount64() - start < 2000) {
        for (LRESULT grandchild : TreeChildren(tree, child)) {
          if (ShowsComponent(TreeItemText(tree, grandchild), parts[0])) current = grandchild;
        }
        if (current == 0) Sleep(kPollMs);
      }
    }
  }
  if (current == 0) Fail("pick: no drive " + Utf8(parts[0]) + " in the tree");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    SelectAndExpand(tree, current);
    current = WaitForChild(tree, current, parts[i]);
    if (current == 0) Fail("pick: no folder " + Utf8(parts[i]) + " in the tree");
  }
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, current);
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, current);
}

HWND TreeOf(HWND browser) {
  for (HWND child : Children(browser)) {
    if (ClassName(child) == L"SysTreeView32") return child;
  }
  return nullptr;
}

// Polls `ready` until it returns true; fails after the timeout or when the
// patcher ended first (unless `patcher_may_end`).
// `poll_ms` 0 reads again at once.
template <typename Ready>
void WaitFor(const std::string& what, Ready ready, bool patcher_may_end = false,
             DWORD timeout_ms = kTimeoutMs, DWORD poll_ms = kPollMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (ready()) return;
    if (!patcher_may_end && !PatcherRunning()) {
      if (ready()) return;
      Fail(what + ": the patcher ended first (" + HowItEnded() + ")");
    }
    if (GetTickCount64() - start > timeout_ms) Fail(what + ": timed out");
    Sleep(poll_ms);
  }
}

HWND g_dialog = nullptr;

HWND RequireDialog() {
  if (g_dialog == nullptr || !IsWindow(g_dialog)) Fail("no dialog");
  return g_dialog;
}

// The message box's text: its static control with text (the icon has none).
std::wstring BoxText(HWND box) {
  for (HWND child : Children(box)) {
    if (ClassName(child) == L"Static") {
      std::wstring text = WindowText(child);
      if (!text.empty()) return text;
    }
  }
  return {};
}

void PressButton(HWND window, int id) {
  HWND button = GetDlgItem(window, id);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

int ButtonId(const std::wstring& name) {
  if (name == L"ok") return IDOK;
  if (name == L"yes") return IDYES;
  if (name == L"no") return IDNO;
  if (name == L"cancel") return IDCANCEL;
  Fail("unknown button " + Utf8(name));
}

void Run(const std::vector<std::wstring>& steps) {
  DWORD wait_ms = kTimeoutMs;  // how long the waits of the steps that follow may take
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::wstring& step = steps[i];
    auto argument = [&]() -> std::wstring {
      if (i + 1 >= steps.size()) Fail("step " + Utf8(step) + " needs an argument");
      return steps[++i];
    };
    if (step == L"timeout") {
      wait_ms = static_cast<DWORD>(_wtoi(argument().c_str()));
    } else if (step == L"dialog") {
      WaitFor(
          "dialog", [] { return (g_dialog = FindDialog()) != nullptr; }, false, wait_ms);
      g_dialog_seen = true;
      Print("dialog");
    } else if (step == L"text") {
      const int id = _wtoi(argument().c_str());
      Print("text " + std::to_string(id) + ": " +
            Utf8(WindowText(GetDlgItem(RequireDialog(), id))));
    } else if (step == L"wait-text") {
      const int id = _wtoi(argument().c_str());
      const std::wstring expected = argument();
      HWND dialog = RequireDialog();
      WaitFor(
          "text " + std::to_string(id) + " " + Utf8(expected),
          [&] {
            if (HWND box = FindBox(dialog)) Fail("unexpected box: " + Utf8(BoxText(box)));
            return WindowText(GetDlgItem(dialog, id)) == expected;
          },
          false, wait_ms);
      Print("text " + std::to_string(id) + ": " + Utf8(expected));
    } else if (step == L"box") {
      HWND dialog = RequireDialog();
      HWND box = nullptr;
      WaitFor(
          "box", [&] { return (box = FindBox(dialog)) != nullptr; }, false, wait_ms);
      // The text is set before the box shows; wait until it is there.
      WaitFor("box text", [&] { return !BoxText(box).empty(); });
      Print("box: " + Utf8(BoxText(box)));
      std::string buttons;
      for (int id : {IDOK, IDYES, IDNO, IDCANCEL}) {
        if (GetDlgItem(box, id) == nullptr) continue;
        buttons += buttons.empty() ? "" : " ";
        buttons += id == IDOK ? "ok" : id == IDYES ? "yes" : id == IDNO ? "no" : "cancel";
      }
      Print("buttons: " + buttons);
    } else if (step == L"answer") {
      const int id = ButtonId(argument());
      HWND dialog = RequireDialog();
      HWND box = FindBox(dialog);
      if (box == nullptr) Fail("answer: no box");
      PressButton(box, id);
      WaitFor(
          "box to close", [&] { return !IsWindow(box); }, true, wait_ms);
    } else if (step == L"press") {
      PressButton(RequireDialog(), 2);
      Print("pressed");
    } else if (step == L"press-at") {
      const int id = _wtoi(argument().c_str());
      const std::wstring expected = argument();
      HWND dialog = RequireDialog();
      HWND control = GetDlgItem(dialog, id);
      WaitFor(
          "text " + std::to_string(id) + " " + Utf8(expected),
          [&] { return WindowText(control) == expected; }, false, wait_ms, 0);
      PressButton(dialog, 2);
      Print("text " + std::to_string(id) + ": " + Utf8(expected));
      Print("pressed");
    } else if (step == L"gone") {
      // The dialog may be gone already: a quiet abort ends it at once.
      if (g_dialog == nullptr) Fail("gone: no dialog was seen");
      HWND dialog = g_dialog;
      WaitFor(
          "dialog to go",
          [&] {
            if (HWND box = FindBox(dialog)) Fail("unexpected box: " + Utf8(BoxText(box)));
            return !IsWindow(dialog);
          },
          true, wait_ms);
      Print("gone");
    } else if (step == L"browser") {
      HWND browser = nullptr;
      WaitFor("browser", [&] { return (browser = FindBrowser()) != nullptr; });
      // The title given to the browser is one of its static texts.
      for (HWND child : Children(browser)) {
        if (ClassName(child) == L"Static" && !WindowText(child).empty()) {
          Print("browser: " + Utf8(WindowText(child)));
        }
      }
    } else if (step == L"selected") {
      const std::wstring expected = argument();
      HWND browser = FindBrowser();
      if (browser == nullptr) Fail("selected: no browser");
      HWND tree = TreeOf(browser);
      std::wstring seen;
      const ULONGLONG start = GetTickCount64();
      while ((seen = SelectedTreeText(tree)) != expected) {
        if (!PatcherRunning() || GetTickCount64() - start > kSelectionTimeoutMs) {
          Fail("no selection: " + Utf8(expected) + " not selected, but '" + Utf8(seen) + "'");
        }
        Sleep(kPollMs);
      }
      Print("selected: " + Utf8(expected));
    } else if (step == L"pick") {
      const std::wstring path = argument();
      HWND browser = FindBrowser();
      if (browser == nullptr) Fail("pick: no browser");
      HWND tree = TreeOf(browser);
      PickInTree(tree, path);
      Print("selected: " + Utf8(SelectedTreeText(tree)));
    } else if (step == L"browse") {
      const int id = ButtonId(argument());
      HWND browser = FindBrowser();
      if (browser == nullptr) Fail("browse: no browser");
      PressButton(browser, id);
      WaitFor(
          "browser to close", [&] { return !IsWindow(browser); }, true);
    } else if (step == L"shot") {
      Print("shot: " + Utf8(argument()));
      char line[64];
      if (std::fgets(line, sizeof line, stdin) == nullptr) Fail("shot: no answer");
    } else if (step == L"exit" || step == L"exit-within") {
      const DWORD timeout_ms =
          step == L"exit" ? wait_ms : static_cast<DWORD>(_wtoi(argument().c_str()));
      WaitFor(
          "exit",
          [] {
            if (!g_dialog_seen && FindDialog() != nullptr) g_dialog_seen = true;
            return !PatcherRunning();
          },
          true, timeout_ms);
      DWORD code = 0;
      GetExitCodeProcess(g_patcher.hProcess, &code);
      Print("exit: " + std::to_string(static_cast<int>(code)));
      if (Crashed(code)) Print("crash: " + HowItEnded());
      Print(std::string("dialog-seen: ") + (g_dialog_seen ? "yes" : "no"));
    } else {
      Fail("unknown step " + Utf8(step));
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: e2e_driver.exe PATCHER.EXE WORKING_FOLDER STEP...\n", stderr);
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, argv[2],
                      &startup, &g_patcher)) {
    Fail("cannot start " + Utf8(argv[1]) + ": error " + std::to_string(GetLastError()));
  }
  // The ANSI code page Wine gave the processes (from the locale): the runner
  // checks that a case meant for a code page ran under it.
  Print("codepage: " + std::to_string(GetACP()));
  Run(std::vector<std::wstring>(argv + 3, argv + argc));
  if (PatcherRunning()) Fail("the patcher is still running after the last step");
  CloseHandle(g_patcher.hThread);
  CloseHandle(g_patcher.hProcess);
  return 0;
}
