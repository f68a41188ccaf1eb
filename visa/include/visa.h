// Our declarations of the VISA calls and constants that the tester link uses, with the
// names and values of the VISA standard. Heron binds to the VISA library by name: a
// vendor's VISA or our own (visa/) answers.
//
// A status below VI_SUCCESS is an error; zero and the positive completion codes are
// success.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VI_CALL __stdcall
#define VI_IMPORT __declspec(dllimport)
#else
#define VI_CALL
#define VI_IMPORT
#endif

#ifndef VI_API
#define VI_API VI_IMPORT
#endif

typedef int32_t ViStatus;
typedef int32_t ViInt32;
typedef uint32_t ViUInt32;
typedef uint32_t ViObject;
typedef ViObject ViSession;
typedef ViSession* ViPSession;
typedef ViUInt32* ViPUInt32;
typedef ViObject ViFindList;
typedef ViFindList* ViPFindList;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViAttr;
typedef uint64_t ViAttrState;  // wide enough for a pointer-sized attribute value
typedef unsigned char ViByte;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;
typedef char ViChar;
typedef const ViChar* ViConstRsrc;
typedef const ViChar* ViConstString;
typedef ViChar* ViPChar;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

#define VI_SUCCESS ((ViStatus)0)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000E)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6)
#define VI_ERROR_IO ((ViStatus)0xBFFF003E)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001D)
#define VI_ERROR_INV_SETUP ((ViStatus)0xBFFF003A)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010)
#define VI_ERROR_INV_ACC_MODE ((ViStatus)0xBFFF0013)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001E)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082)

#define VI_ATTR_TMO_VALUE ((ViAttr)0x3FFF001A)
#define VI_ATTR_TERMCHAR ((ViAttr)0x3FFF0018)
#define VI_ATTR_TERMCHAR_EN ((ViAttr)0x3FFF0038)

#define VI_TMO_IMMEDIATE 0
#define VI_TMO_INFINITE 0xFFFFFFFFUL
#define VI_FIND_BUFLEN 256

extern "C" {

VI_API ViStatus VI_CALL viOpenDefaultRM(ViPSession defaultRM);
VI_API ViStatus VI_CALL viOpen(ViSession rm, ViConstRsrc resource, ViAccessMode mode, ViUInt32 openTimeout,
                               ViPSession session);
VI_API ViStatus VI_CALL viFindRsrc(ViSession rm, ViConstString expression, ViPFindList list, ViPUInt32 count,
                                   ViChar description[]);
VI_API ViStatus VI_CALL viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value);
VI_API ViStatus VI_CALL viWrite(ViSession session, ViConstBuf buffer, ViUInt32 count, ViPUInt32 written);
VI_API ViStatus VI_CALL viRead(ViSession session, ViBuf buffer, ViUInt32 count, ViPUInt32 received);
VI_API ViStatus VI_CALL viClose(ViObject object);
VI_API ViStatus VI_CALL viClear(ViSession session);

}  // extern "C"
