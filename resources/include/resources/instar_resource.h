// Resource ids of Instar (read by Instar.rc and by the updater's code).
#ifndef INSTAR_RESOURCE_H
#define INSTAR_RESOURCE_H

#define IDR_MAINFRAME                   128
#define IDD_INSTAR_DIALOG               102
#define IDC_PROGRESS1                   1000

// The caption OK button exists on Windows CE only; desktop headers lack it.
#ifndef WS_EX_CAPTIONOKBTN
#define WS_EX_CAPTIONOKBTN              0x80000000L
#endif

#endif
