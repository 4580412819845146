#pragma once

/*
 * The C interface of the station's remote-access library, `libmarvosdk.so`,
 * as gatesvc calls it to end the maintenance or the instruction of an
 * object. The library belongs to the station; gatesvc loads it by name for
 * each call and unloads it right after (platform/station_library.h).
 *
 * Texts are NUL-terminated UTF-16 strings (`char16_t`, the station's
 * Windows-1251 texts converted); integers are 32-bit. Every text pointer is
 * valid for the duration of the call only.
 *
 * The first parameter is where the library may return a text: the caller sets
 * `*result` to NULL before the call; the library may point it at a
 * NUL-terminated UTF-16 text of its own. That text belongs to the library:
 * the caller never frees it, and it stays valid only until the library is
 * unloaded (gatesvc copies it before unloading, for its log).
 *
 * Return value: 0 when the station took the change; any other value is an
 * error code of the library, and `*result` may then say why.
 *
 * The functions may be called from several threads at once.
 */

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the maintenance of an object. */
typedef int32_t (*MarvoSetObslExFn)(
    const char16_t** result,
    const char16_t* server_host,     /* the message server's host */
    int32_t port,                    /* 8201 */
    const char16_t* password_md5,    /* upper-case hex MD5 of the remote access password */
    const char16_t* object_number,   /* decimal */
    const char16_t* time_of_day,     /* "00:00:00" */
    const char16_t* technician,
    int32_t reserved_integer,        /* 0 */
    const char16_t* reserved_text,   /* "0" */
    const char16_t* ended_by,        /* the technician */
    const char16_t* remarks,
    const char16_t* remarks_by,      /* the technician */
    const char16_t* instructed,      /* "1" or "0" */
    const char16_t* instruction_time);

/* Ends the instruction of an object. */
typedef int32_t (*MarvoSetInstrFn)(
    const char16_t** result,
    const char16_t* server_host,
    int32_t port,                    /* 8201 */
    const char16_t* password_md5,
    const char16_t* object_number,
    const char16_t* time_of_day,     /* "00:00:00" */
    const char16_t* technician,
    const char16_t* ended_by);       /* the technician */

#define MARVO_SET_OBSL_EX_NAME "D_SetObslEx"
#define MARVO_SET_INSTR_NAME "D_SetInstr"
#define MARVO_LIBRARY_NAME "libmarvosdk.so"

#ifdef __cplusplus
}
#endif
