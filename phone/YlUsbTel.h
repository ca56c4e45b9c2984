/* The calling interface of the USB handset's vendor library
   (libylusbtel.so), as the phone calls it and as the test stand-in
   implements it. One control entry takes a command code and five
   arguments, every one pointer-sized (addresses of values the library
   fills, wide texts, window handles and plain numbers alike), and answers
   non-zero on success. The event callback handed over with command 0 gets
   the event code, its value and the window value given at open; it may be
   called on any thread of the library. Wide texts are UTF-16 in the
   machine's byte order, NUL-terminated. Plain C, so the stand-in can be
   written in either language. */
#ifndef KYV_PHONE_YLUSBTEL_H
#define KYV_PHONE_YLUSBTEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TYlEventCallback)(intptr_t Code, intptr_t Value, intptr_t Window);
typedef int (*TYlDeviceIoControl)(intptr_t Code, intptr_t P1, intptr_t P2, intptr_t P3, intptr_t P4, intptr_t P5);

/* The entry's name in the library. */
#define YL_DEVICE_IO_CONTROL_NAME "YL_DeviceIoControl"

#ifdef __cplusplus
}
#endif

#endif
