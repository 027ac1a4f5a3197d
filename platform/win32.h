// platform/win32.h: the one door from the system to its platform.
//
// On Windows this is the real Win32, Winsock 1.1, common controls and
// multimedia timer headers. Elsewhere it declares our own layer under the
// same names, with the results the system relies on; the layer lives in
// platform/ and nothing of it but this header is visible to the system.
#pragma once

#ifdef _WIN32

#include <winsock.h>
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>

#else  // the native layer

#include <cstddef>
#include <cstdint>

// ---- basic types -------------------------------------------------------

#define WINAPI
#define CALLBACK
#define APIENTRY

// Any non-zero value is true; the layer's functions return exactly TRUE or FALSE.
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// Fixed at 32 bits on every host, so HIWORD's shift and constants such as INFINITE mean the same
// on 64-bit systems.
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int INT;
// Fixed at 32 bits rather than the host's long, so RECT arithmetic in SetWindowPos is 32-bit
// everywhere.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
// Both message parameters are pointer-wide; LPARAM and LRESULT are signed, WPARAM unsigned, so a
// text pointer fits lParam and copy_text's count fits the result.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
// Sixteen bits: RegisterClassA's 0xC000-based atoms stay in range for up to 16383 classes.
typedef WORD ATOM;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef void *HANDLE;

// Window, module and resource handles are opaque; the layer hands out
// small numbers, so a stale handle is refused rather than dereferenced.
struct HWND__;
struct HINSTANCE__;
struct HRSRC__;
struct HICON__;
struct HCURSOR__;
struct HBRUSH__;
// Pointers to incomplete types: the layer never dereferences them, only converts them to and from
// numbers with number and handle_of.
typedef HWND__ *HWND;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HRSRC__ *HRSRC;
typedef HANDLE HGLOBAL;
typedef HICON__ *HICON;
typedef HCURSOR__ *HCURSOR;
typedef HBRUSH__ *HBRUSH;

#define TRUE 1
#define FALSE 0

// Example: for 0x00020001, LOWORD gives 1 and HIWORD gives 2.
#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xffff))
#define MAKEWORD(lo, hi) ((WORD)(((BYTE)(lo)) | (((WORD)((BYTE)(hi))) << 8)))
// Example: MAKELONG(5, 0x300) is 0x03000005; MAKEWPARAM packs a control's id and notification code
// into WM_COMMAND's wParam the same way.
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
// A numeric id under 0x10000 passes as a pointer whose upper bits are zero, which is how
// IS_INTRESOURCE tells it from a name string.
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

// post_to fills hwnd, message, both parameters and time; pt stays zero.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// A dialog procedure's non-zero result means handled; send_message returns it and otherwise falls
// back to the dialog manager's defaults.
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    // RegisterClassA reads only this field and lpfnWndProc; it refuses the class if either is null
    // or the name is empty.
    LPCSTR lpszClassName;
};

// ---- window messages and notifications ---------------------------------

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_KEYDOWN 0x0100
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_USER 0x0400
// The base of the layer's private posted messages, kPressButton and kPersonsKey.
#define WM_APP 0x8000

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28

#define BM_CLICK 0x00F5
#define BN_CLICKED 0

#define EM_SETSEL 0x00B1
#define EN_CHANGE 0x0300

// Negative so no valid index can collide with it.
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_SETCURSEL 0x014E
#define CBN_SELCHANGE 1

#define DM_GETDEFID (WM_USER + 0)
#define DC_HASDEFID 0x534B

// In send_message, a range message makes the front end hear the bar's old and new range;
// PBM_SETPOS only makes it hear a change.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// ---- window, dialog and control styles ---------------------------------

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_CLIENTEDGE 0x00000200L

#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_SETFONT 0x0040L
#define DS_MODALFRAME 0x0080L
#define DS_CENTER 0x0800L

#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_GROUPBOX 0x0007L

#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L

#define SS_LEFT 0x0000L
#define SS_CENTER 0x0001L
#define SS_RIGHT 0x0002L
#define SS_ICON 0x0003L
#define SS_NOPREFIX 0x0080L
#define SS_CENTERIMAGE 0x0200L
#define SS_SUNKEN 0x1000L

#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L

#define PBS_SMOOTH 0x01

// ---- showing, placing and pumping --------------------------------------

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// GetSystemMetrics answers these two with the layer's fixed 1024 by 768 screen, and 0 for any
// other index.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// The null handle: SetWindowPos raises a window only when insert_after equals it.
#define HWND_TOP ((HWND)0)
// Bits OR'd together; each one set keeps that part of the window's current state.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004

// PeekMessageA tests PM_REMOVE as a bit; with PM_NOREMOVE the message is copied out and stays
// queued.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
// The low four bits pick the button set. Example: MB_YESNO | MB_ICONQUESTION is 0x24, and masking
// gives 4, MB_YESNO.
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L

ATOM RegisterClassA(const WNDCLASSA *wc);

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC proc,
                        LPARAM init_param);
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC proc,
                        LPARAM init_param);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL DestroyWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindow(HWND window);
BOOL IsWindowEnabled(HWND window);

BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR buffer, int capacity);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int capacity);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
HWND SetFocus(HWND window);

BOOL PeekMessageA(MSG *msg, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
// A modeless dialog's keys (Enter, Escape, Tab) as a modal one's loop
// gives them; TRUE when the message was the dialog manager's.
BOOL IsDialogMessageA(HWND dialog, MSG *msg);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);

BOOL GetWindowRect(HWND window, RECT *rect);
int GetSystemMetrics(int index);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);

// ---- common controls ---------------------------------------------------

#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_INTERNET_CLASSES 0x00000800

// InitCommonControlsEx accepts only when dwSize equals this structure's size; it does not read
// dwICC.
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init);

// ---- Windows Sockets 1.1 -----------------------------------------------

#include "platform/win32_sockets.h"

// ---- kernel ------------------------------------------------------------

typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

#define STILL_ACTIVE 259
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000
#define WAIT_TIMEOUT 0x00000102
#define WAIT_FAILED 0xFFFFFFFF

HANDLE CreateThread(void *security, size_t stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD *thread_id);
BOOL GetExitCodeThread(HANDLE thread, DWORD *exit_code);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
// Declared noreturn, so code after a call needs no return path.
[[noreturn]] void ExitProcess(UINT exit_code);

// A slim lock whose all-zero state is the unlocked state, as on Windows,
// so a record filled with zero bytes holds a usable one.
struct SRWLOCK {
    uintptr_t state;
};
// Expands to zero, the unlocked state described above.
#define SRWLOCK_INIT                                                                               \
    {                                                                                              \
        0                                                                                          \
    }
void AcquireSRWLockExclusive(SRWLOCK *lock);
void ReleaseSRWLockExclusive(SRWLOCK *lock);

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);

// ---- C runtime -----------------------------------------------------------

// Fills `value` from the system's random source, as the Windows C
// runtime's rand_s does: 0 on success, an errno value otherwise.
int rand_s(unsigned int *value);

// ---- multimedia timer --------------------------------------------------

DWORD timeGetTime();

// ---- the program's entry, defined by the system ------------------------

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

#endif  // _WIN32
