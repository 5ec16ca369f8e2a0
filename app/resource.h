// Resource identifiers shared by the dialog code and the resource script.
#pragma once

#define IDD_MAIN 101
#define IDI_MAIN 103

#define IDC_OUTPUT_PATH 1002
#define IDC_ROM_PATH 1003
#define IDC_BROWSE_OUTPUT 1004
#define IDC_CREATE 1005
#define IDC_BROWSE_ROM 1006
