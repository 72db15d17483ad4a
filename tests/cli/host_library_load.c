/* Loading the host DLL at run time the way the Python package does
 * (LoadLibrary of a full path, then GetProcAddress), from a folder that does
 * not hold orvane_x64_win64.dll, by a program that is not in the DLLs'
 * folder either. Windows does not look for the DLLs a DLL imports beside
 * it, so the host DLL loads only once the calculation DLL is loaded.
 *   host_library_load CORE_DLL HOST_DLL
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint32_t (*code_count_fn)(void);
typedef const char *(*code_meaning_fn)(uint32_t);

int main(int argc, char **argv) {
    char folder[MAX_PATH], copy[MAX_PATH];
    HMODULE core, host;
    code_count_fn code_count;
    code_meaning_fn code_meaning;
    int failed = 0;
    if (argc != 3) {
        fprintf(stderr, "usage: %s CORE_DLL HOST_DLL\n", argv[0]);
        return 2;
    }
    if (!GetTempPathA(sizeof folder, folder)) return 2;
    snprintf(folder + strlen(folder), sizeof folder - strlen(folder), "orvane-host-load-%lu",
             (unsigned long)GetCurrentProcessId());
    snprintf(copy, sizeof copy, "%s\\orvane_host_x64_win64.dll", folder);
    if (!CreateDirectoryA(folder, NULL) || !CopyFileA(argv[2], copy, FALSE)) {
        fprintf(stderr, "cannot copy %s to %s\n", argv[2], copy);
        return 2;
    }

    host = LoadLibraryA(copy);
    if (host) {
        printf("FAILED: the host DLL loaded without orvane_x64_win64.dll: this test sees no "
               "difference\n");
        failed = 1;
        FreeLibrary(host);
    }
    core = LoadLibraryA(argv[1]);
    host = core ? LoadLibraryA(copy) : NULL;
    if (!core || !host) {
        printf("FAILED: %s did not load (error %lu)\n", core ? copy : argv[1],
               (unsigned long)GetLastError());
        failed = 1;
    } else {
        code_count = (code_count_fn)(void (*)(void))GetProcAddress(host, "orvane_host_code_count");
        code_meaning =
            (code_meaning_fn)(void (*)(void))GetProcAddress(host, "orvane_host_code_meaning");
        if (!code_count || !code_meaning || code_count() == 0 ||
            strcmp(code_meaning(0xFFFFFFFFu), "unknown code") != 0) {
            printf("FAILED: orvane_host_code_count and orvane_host_code_meaning by name\n");
            failed = 1;
        }
        FreeLibrary(host);
    }
    if (core) FreeLibrary(core);
    DeleteFileA(copy);
    RemoveDirectoryA(folder);
    printf(failed ? "1 failed\n" : "the host DLL loads by full path after the calculation DLL\n");
    return failed;
}
