// Resource ids of QZ_LAUNCHER (read by QZ_LAUNCHER.rc and by the launcher's code).
#ifndef QZ_LAUNCHER_RESOURCE_H
#define QZ_LAUNCHER_RESOURCE_H

#define IDR_MAINFRAME                   128
#define IDD_QZ_LAUNCHER_DIALOG          102
#define IDC_STATIC_TEXT                 1001

// The caption OK button exists on Windows CE only; desktop headers lack it.
#ifndef WS_EX_CAPTIONOKBTN
#define WS_EX_CAPTIONOKBTN              0x80000000L
#endif

#endif
