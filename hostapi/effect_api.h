/* The host's effect API as this effect uses it: scalar types, commands, error
 * codes, flags, parameter definitions, pixel worlds, the in- and out-data
 * records with their callbacks, and the two entry points' signatures.
 * Plain C declarations, shared by the module and by our host. */
#ifndef HOSTAPI_EFFECT_H
#define HOSTAPI_EFFECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar types ------------------------------------------------------ */

typedef char A_char;
typedef unsigned char A_u_char;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef intptr_t A_intptr_t;
typedef uint8_t A_Boolean;
typedef A_long A_Err;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef uint8_t PF_Boolean;
typedef A_long PF_Fixed; /* 16.16 fixed point */
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamValue;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_InFlags;
typedef A_long PF_WorldFlags;
typedef A_long PF_ChannelMask;
typedef A_long PF_Field;
typedef A_long PF_Quality;
typedef A_short PF_ValueDisplayFlags;
typedef void** PF_Handle;

/* The host's opaque reference of the effect instance a command is for. */
typedef struct PF_ProgressInfo* PF_ProgPtr;

/* The host's opaque registration pointer handed to the registration entry. */
typedef void* PF_PluginDataPtr;

/* A ratio; downsample factors and pixel aspect ratios travel this way. */
typedef struct {
    A_long num;
    A_u_long den;
} PF_RationalScale;

/* A rectangle in pixels; right and bottom are exclusive. */
typedef struct {
    A_long left;
    A_long top;
    A_long right;
    A_long bottom;
} PF_LRect;

typedef struct {
    A_long h;
    A_long v;
} PF_Point;

/* ---- commands ---------------------------------------------------------- */

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_RENDER = 11,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24
};

/* ---- error codes ------------------------------------------------------- */

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    /* Codes a host returns from its callbacks: a bad parameter index, a bad
     * argument, and the user cancelling a render. */
    PF_Err_INVALID_INDEX = 513,
    PF_Err_BAD_CALLBACK_PARAM = 514,
    PF_Interrupt_CANCEL = 515
};

enum { A_Err_NONE = 0, A_Err_MISSING_SUITE = 13 };

/* ---- registration ------------------------------------------------------ */

/* The plug-in kind of an effect: the four characters 'eFKT'. */
enum { PF_Kind_EFFECT = 0x65464B54 };

/* The effect API version the module is built against. */
enum { PF_PLUG_IN_VERSION = 13, PF_PLUG_IN_SUBVERS = 29 };

enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

/* Packs an effect version into my_version: the version in bits 19-21 (its
 * high part in bits 26-29), the sub-version in bits 15-18, the bug version in
 * bits 11-14, the stage in bits 9-10 and the build in bits 0-8. */
#define PF_VERSION(VERS, SUBVERS, BUGVERS, STAGE, BUILD)                                   \
    ((A_u_long)(((((A_u_long)(VERS) >> 3) & 0xF) << 26) | (((A_u_long)(VERS)&0x7) << 19) | \
                (((A_u_long)(SUBVERS)&0xF) << 15) | (((A_u_long)(BUGVERS)&0xF) << 11) |    \
                (((A_u_long)(STAGE)&0x3) << 9) | ((A_u_long)(BUILD)&0x1FF)))

/* ---- flags ------------------------------------------------------------- */

enum { PF_OutFlag_NONE = 0, PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8, PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25 };

enum {
    PF_OutFlag2_NONE = 0,
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1 << 3,
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27
};

enum { PF_ParamFlag_START_COLLAPSED = 0x20 };

enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1 };

enum { PF_WorldFlag_DEEP = 1 << 0, PF_WorldFlag_WRITEABLE = 1 << 1 };

enum {
    PF_ChannelMask_ALPHA = 0x1,
    PF_ChannelMask_RED = 0x2,
    PF_ChannelMask_GREEN = 0x4,
    PF_ChannelMask_BLUE = 0x8,
    PF_ChannelMask_ARGB = 0xF
};

/* ---- parameters -------------------------------------------------------- */

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14
};

enum { PF_LayerDefault_NONE = 0, PF_LayerDefault_MYSELF = -1 };

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_EFFECT_MSG_LEN = 255 };

/* A pixel buffer: channels A, R, G, B per pixel, `rowbytes` from one row to
 * the next, (origin_x, origin_y) the buffer coordinates of its first pixel.
 * As a layer parameter's value it also carries the default layer. */
typedef struct {
    PF_WorldFlags world_flags;
    void* data;
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_LRect extent_hint;
    PF_RationalScale pix_aspect_ratio;
    A_long origin_x;
    A_long origin_y;
    A_long dephault; /* layer parameters: PF_LayerDefault_NONE or _MYSELF */
} PF_LayerDef;

typedef PF_LayerDef PF_EffectWorld;

/* Integer slider. */
typedef struct {
    PF_ParamValue value;
    A_char value_str[32];
    A_char value_desc[32];
    PF_ParamValue valid_min;
    PF_ParamValue valid_max;
    PF_ParamValue slider_min;
    PF_ParamValue slider_max;
    PF_ParamValue dephault;
} PF_SliderDef;

/* Angle in 16.16 fixed-point degrees. */
typedef struct {
    PF_Fixed value;
    PF_Fixed dephault;
    PF_Fixed valid_min;
    PF_Fixed valid_max;
} PF_AngleDef;

/* Checkbox; nameptr is the text shown beside the box. */
typedef struct {
    PF_ParamValue value;
    PF_Boolean dephault;
    union {
        A_long nameL;
        const A_char* nameptr;
    } u;
} PF_CheckBoxDef;

/* Popup: 1-based choice numbers; namesptr holds the choices separated by '|'. */
typedef struct {
    PF_ParamValue value;
    A_short num_choices;
    A_short dephault;
    union {
        A_long id;
        const A_char* namesptr;
    } u;
} PF_PopupDef;

/* Floating-point slider: the value in double, the ranges and default in float. */
typedef struct {
    PF_FpLong value;
    PF_FpLong phase;
    A_char value_desc[32];
    PF_FpShort valid_min;
    PF_FpShort valid_max;
    PF_FpShort slider_min;
    PF_FpShort slider_max;
    PF_FpShort dephault;
    A_short precision;
    PF_ValueDisplayFlags display_flags;
    A_long fs_flags;
    PF_FpShort curve_tolerance;
    PF_Boolean useExponent;
    PF_FpShort exponent;
} PF_FloatSliderDef;

typedef union {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_PopupDef pd;
    PF_FloatSliderDef fs_d;
} PF_ParamDefUnion;

/* One parameter: its definition when added, its value when checked out.
 * uu.id is the persistent disk id. */
typedef struct {
    union {
        A_long id;
        A_long change_flags;
    } uu;
    A_short ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long unused;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

/* ---- callbacks in the in-data ------------------------------------------ */

/* Host services available during any command. Parameter checkouts are at a
 * time given as (what_time, time_step, time_scale). abort returns 0, or the
 * code that cancels the render. */
typedef struct {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
    PF_Err (*abort)(PF_ProgPtr effect_ref);
} PF_InteractCallbacks;

/* The C library services the host lends; sprintf formats into a buffer of
 * at least PF_MAX_EFFECT_MSG_LEN + 1 bytes. */
typedef struct {
    A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
} PF_ANSICallbacks;

typedef struct {
    PF_ANSICallbacks ansi;
} PF_UtilCallbacks;

struct SPBasicSuite;

/* ---- in-data and out-data ---------------------------------------------- */

typedef struct {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    struct {
        A_short major;
        A_short minor;
    } version;
    A_long serial_num;
    A_long appl_id;
    A_long num_params;
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    A_u_long time_scale;
    PF_Field field;
    A_long width;
    A_long height;
    PF_LRect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    PF_InFlags in_flags;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    struct SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct {
    A_u_long my_version;
    A_char name[32];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width;
    A_long height;
    PF_Point origin;
    PF_OutFlags out_flags;
    A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
    PF_OutFlags2 out_flags2;
} PF_OutData;

/* ---- entry points ------------------------------------------------------ */

/* The registration callback: the host learns the effect's names, kind and
 * API version from it. */
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const A_u_char* inNameP, const A_u_char* inMatchNameP,
                                   const A_u_char* inCategoryP, const A_u_char* inEntryPointNameP, A_long inKind,
                                   A_long inApiVersionMajor, A_long inApiVersionMinor, A_long inReservedInfo,
                                   const A_u_char* inSupportURLP);

/* The exported registration entry, "PluginDataEntryFunction2". */
typedef PF_Err (*PF_PluginDataEntryFunction2Ptr)(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                 struct SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                                 const char* inHostVersion);

/* The exported command entry, "EffectMain". */
typedef PF_Err (*PF_EffectMainPtr)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                   PF_LayerDef* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif
