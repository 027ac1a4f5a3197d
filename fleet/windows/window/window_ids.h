// fleet/windows/window/window_ids.h: the numbers of NUV Fleet's dialogs,
// controls and keys, shared by its resource script, its code and the Wine
// test's driver (which finds the controls by them).
#pragma once

#define IDD_FLEET 100
#define IDD_RECORD 101
#define IDD_FIND 102
#define IDA_FLEET 110

// The main dialog's controls, in tab order.
#define IDC_PROGRAM 1001
#define IDC_PASSWORD 1002
#define IDC_PARALLEL 1003
#define IDC_CANARY 1004
#define IDC_BRAKE 1005
#define IDC_FORCE 1006
#define IDC_REPORT_PATH 1007
#define IDC_DEVICES 1008
#define IDC_FIND 1010
#define IDC_OPEN 1011
#define IDC_READ 1012
#define IDC_UPGRADE 1013
#define IDC_STOP 1014
#define IDC_SAVE 1015
#define IDC_STATUS 1016
#define IDC_CHECK_ALL 1017
#define IDC_PROGRAM_LABEL 1020
#define IDC_PASSWORD_LABEL 1021
#define IDC_PARALLEL_LABEL 1022
#define IDC_CANARY_LABEL 1023
#define IDC_BRAKE_LABEL 1024
#define IDC_REPORT_LABEL 1025

// The record dialog's text, and the Find dialog's range.
#define IDC_RECORD_TEXT 1101
#define IDC_RANGE 1201
