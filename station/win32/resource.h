// Resource ids of Marlin.exe. The control ids are those of station/dialog_template.h;
// the Windows build asserts that they agree, the native tests compare Marlin.rc with
// the template table.
#pragma once

#define IDD_MARLIN_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_DEFAULT_READ 128
#define IDC_NAME_EDIT 1000
#define IDC_ADDRESS_EDIT 1001
#define IDC_VERSION_EDIT 1002
#define IDC_ITEM_SELECTOR 1003
#define IDC_MESSAGE_VIEW 1004
#define IDC_READ_BUTTON 1005
#define IDC_NAME_LABEL 1006
#define IDC_ADDRESS_LABEL 1007
#define IDC_VERSION_LABEL 1008
#define IDC_TEST_BUTTON 1009
#define IDC_CLOSE_BUTTON 1010
#define IDC_AUDIOLOOP_BUTTON 1011
#define IDC_AUDIODIS_BUTTON 1012
#define IDC_WRITE_BUTTON 1013
#define IDC_IMAGE_PATH 1014
#define IDC_LOAD_FILE_BUTTON 1015
#define IDC_UPDATE_BUTTON 1016
#define IDC_TRANSPORT_SELECTOR 1019
#define IDC_STATUS_BOX 1020
