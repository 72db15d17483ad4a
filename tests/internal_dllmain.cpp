// The DLL's entry point reports success for every notification (process
// and thread attach and detach) and needs no set-up.
#if defined(_WIN32)
#include <gtest/gtest.h>
#include <windows.h>

extern "C" int __stdcall DllMain(void *instance, unsigned long reason, void *reserved);

TEST(DllMain, ReportsSuccessForEveryNotification) {
    for (unsigned long reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                                 DLL_PROCESS_DETACH}) {
        EXPECT_EQ(DllMain(GetModuleHandleA(nullptr), reason, nullptr), 1) << reason;
    }
}
#endif
