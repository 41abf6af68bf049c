/* The host's suites as this effect uses them: the basic suite through which
 * every other suite is acquired by name and version, and the function tables
 * of the world, channel and iterate suites. The effect calls the host only
 * through these tables, so a host can supply, count or fail every function. */
#ifndef HOSTAPI_SUITES_H
#define HOSTAPI_SUITES_H

#include "hostapi/effect_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef A_long SPErr;

/* Suites are acquired and released by name and version; AcquireSuite stores
 * the suite's function table in *suite and returns 0, or an error code when
 * the host has no such suite. */
typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, A_long version);
} SPBasicSuite;

/* ---- world suite ------------------------------------------------------- */

#define kPFWorldSuite "PF World Suite"
enum { kPFWorldSuiteVersion2 = 2 };

typedef A_long PF_PixelFormat;

/* The pixel formats of worlds, each a four-character code. */
enum {
    PF_PixelFormat_ARGB32 = 0x38306561,  /* 8-bit channels */
    PF_PixelFormat_ARGB64 = 0x36316561,  /* 16-bit channels, white 32768 */
    PF_PixelFormat_ARGB128 = 0x32336561, /* 32-bit float channels */
    PF_PixelFormat_INVALID = 0x44494C56  /* no format known */
};

typedef struct {
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
} PF_WorldSuite2;

/* ---- channel suite ----------------------------------------------------- */

#define kPFChannelSuite1 "PF AE Channel Suite"
enum { kPFChannelSuiteVersion1 = 1 };

typedef A_long PF_ChannelIndex;
typedef A_long PF_ChannelType;
typedef A_long PF_DataType;

/* Element types of a channel, each a four-character code. */
enum {
    PF_DataType_FLOAT = 0x464C5434,  /* 'FLT4' */
    PF_DataType_DOUBLE = 0x44424C38, /* 'DBL8' */
    PF_DataType_LONG = 0x4C4F4E34,   /* 'LON4' */
    PF_DataType_SHORT = 0x53485432,  /* 'SHT2' */
    PF_DataType_U_BYTE = 0x55425431  /* 'UBT1' */
};

enum { PF_ChannelType_UNKNOWN = 0 };

enum { PF_CHANNEL_NAME_LEN = 63 };

/* The host's opaque reference of one auxiliary channel of a layer. */
typedef struct {
    A_intptr_t opaque[8];
} PF_ChannelRef;

typedef PF_ChannelRef* PF_ChannelRefPtr;

typedef struct {
    PF_ChannelType channel_type;
    A_char name[PF_CHANNEL_NAME_LEN + 1];
    PF_DataType data_type;
    A_long dimension; /* values per pixel */
} PF_ChannelDesc;

/* A checked-out channel: widthL x heightL pixels of dimensionL values of
 * data_type each, rows row_bytesL apart, starting at dataPV. */
typedef struct {
    PF_ChannelRef channel_ref;
    A_long widthL;
    A_long heightL;
    A_long dimensionL;
    A_long row_bytesL;
    PF_DataType data_type;
    PF_Handle dataH;
    void* dataPV;
} PF_ChannelChunk;

typedef struct {
    PF_Err (*PF_GetLayerChannelCount)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, A_long* num_channels);
    PF_Err (*PF_GetLayerChannelIndexedRefAndDesc)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                                  PF_ChannelIndex channel_index, PF_Boolean* found,
                                                  PF_ChannelRef* channel_ref, PF_ChannelDesc* channel_desc);
    PF_Err (*PF_CheckoutLayerChannel)(PF_ProgPtr effect_ref, const PF_ChannelRef* channel_ref, A_long what_time,
                                      A_long duration, A_u_long time_scale, PF_DataType data_type,
                                      PF_ChannelChunk* channel_chunk);
    PF_Err (*PF_CheckinLayerChannel)(PF_ProgPtr effect_ref, const PF_ChannelRef* channel_ref,
                                     PF_ChannelChunk* channel_chunk);
} PF_ChannelSuite1;

/* ---- iterate suite ----------------------------------------------------- */

#define kPFIterate8Suite "PF Iterate8 Suite"
enum { kPFIterate8SuiteVersion2 = 2 };

/* Called once for every i in 0..iterations-1, possibly on several threads at
 * once; thread_index names the calling thread. */
typedef PF_Err (*PF_IterateGenericFunc)(void* refcon, A_long thread_index, A_long i, A_long iterations);

typedef struct {
    /* Returns after every started call has finished: 0, or the first error a
     * call returned (no further calls are started after it). */
    PF_Err (*iterate_generic)(A_long iterations, void* refcon, PF_IterateGenericFunc fn_func);
} PF_Iterate8Suite2;

#ifdef __cplusplus
}
#endif

#endif
