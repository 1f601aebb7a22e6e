/* What a NETWORKADAPTER plugin's entries exchange with the network library (machine byte
   order, fixed layout). C header: plugins build against it.

   OpenConnection(host, port, tags) returns a connection handle, or null to refuse; the
   library then asks the next adapter of the list, or its own sockets when the list
   admits "inbuilt". For "https://" and "ftps://" transfers the host is the scheme, the
   host and "/" ("https://example.invalid/"), so that the adapter sees the scheme.
   Every value of a tag item is 8 bytes: a number, a flag (0 or 1) or a pointer. Unknown
   tags are to be ignored.

   SendData and ReceiveData move at most size bytes and write the bytes moved to *count.
   ReceiveData answers 0 with data, GXNET_RECV_TIMEOUT when nothing has arrived yet,
   GXNET_RECV_CLOSED when the peer closed, -1 when an adapter transfer has delivered
   everything; SendData answers 0, or GXNET_SEND_TIMEOUT when nothing can be sent now.
   Any other answer is an error code of the system's error table and ends the operation.
   GetConnectionInfo(handle, tags) writes each answer where its tag's value points and
   returns 0 or an error code. An adapter that sets the int32 behind GXNET_TAG_TRANSFER
   carries out the whole transfer of a DownloadFile or UploadFile itself: the library
   then only feeds it the upload bytes (SendData) and takes the answer (ReceiveData).

   The library calls the entries on its script thread only; no C++ exception may leave
   them (one that does is caught and taken as a refusal or an error). */
#pragma once

#include <stdint.h>

#include "plugins/plugin_info.h"

/* Tags of OpenConnection. */
#define GXNET_TAG_SSL 1u            /* flag: the script asked for an encrypted stream */
#define GXNET_TAG_TIMEOUT 2u        /* the network time-out in ms (0: none) */
#define GXNET_TAG_URL 3u            /* const char*: the URL as the script gave it */
#define GXNET_TAG_TRANSFER 4u       /* int32_t*: set non-zero to carry the whole transfer */
#define GXNET_TAG_UPLOAD 5u         /* flag */
#define GXNET_TAG_UPLOAD_SIZE 6u    /* const int64_t*: bytes to upload (no form parts) */
#define GXNET_TAG_USER 7u           /* const char* */
#define GXNET_TAG_PASSWORD 8u       /* const char* */
#define GXNET_TAG_REDIRECT 9u       /* flag: follow redirects */
#define GXNET_TAG_ASCII 10u         /* flag: FTP ASCII mode */
#define GXNET_TAG_FORM_PARTS 11u    /* const GxNetFormPart*: the first part (freed on return) */
#define GXNET_TAG_PROXY 12u         /* const char* */
#define GXNET_TAG_USER_AGENT 13u    /* const char* */
#define GXNET_TAG_HEADERS 14u       /* const char*: custom header lines */
#define GXNET_TAG_VERBOSE 15u       /* flag */
#define GXNET_TAG_POST_DATA 16u     /* const char*: post bytes (length in tag 17) */
#define GXNET_TAG_POST_LENGTH 17u   /* const int64_t* */
#define GXNET_TAG_POST_TYPE 18u     /* const char* */
#define GXNET_TAG_FAIL404 19u       /* flag */
#define GXNET_TAG_ENCODED 20u       /* flag: the URL is percent-encoded already */
#define GXNET_TAG_USER_TAGS 21u     /* the script's user tag list */

/* Tags of GetConnectionInfo. */
#define GXNET_INFO_LOCAL_ADDRESS 1u   /* char[256] */
#define GXNET_INFO_LOCAL_PORT 2u      /* int32_t* */
#define GXNET_INFO_REMOTE_ADDRESS 3u  /* char[256] */
#define GXNET_INFO_REMOTE_PORT 4u     /* int32_t* */
#define GXNET_INFO_DOWNLOAD_TOTAL 5u  /* int64_t* */
#define GXNET_INFO_UPLOAD_TOTAL 7u    /* int64_t* */
#define GXNET_INFO_UPLOADED 8u        /* int64_t* */

#define GXNET_ADDRESS_SIZE 256

/* Answers of ReceiveData and SendData. */
#define GXNET_RECV_TIMEOUT 1422
#define GXNET_RECV_CLOSED 1423
#define GXNET_SEND_TIMEOUT 1623
#define GXNET_TRANSFER_END (-1)

/* One part of a multipart upload (tag 11); the strings are the library's. */
typedef struct GxNetFormPart {
    struct GxNetFormPart* next; /*  0 */
    const char* name;           /*  8 */
    const char* mime_type;      /* 16: null for a part without one */
    const char* file_alias;     /* 24: null for none */
    const char* data;           /* 32: the bytes, or null for a part read from a file */
    void* stream;               /* 40: the library's file stream of a file part, else null */
    int64_t size;               /* 48 */
} GxNetFormPart;

GXP_STATIC_ASSERT(sizeof(GxNetFormPart) == 56, "form part record");

typedef void* (*GxNetOpenConnectionFn)(const char* host, int32_t port, GxpTagItem* tags);
typedef void (*GxNetCloseConnectionFn)(void* handle);
typedef int32_t (*GxNetGetConnectionInfoFn)(void* handle, GxpTagItem* tags);
typedef int32_t (*GxNetReceiveDataFn)(void* handle, void* buffer, int32_t size, int32_t* count, uint32_t zero);
typedef int32_t (*GxNetSendDataFn)(void* handle, const void* data, int32_t size, int32_t* count, uint32_t zero);
