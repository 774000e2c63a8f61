/*
 * vxbody - instrument-body library of the two-dimensional imaging colour
 * analyser.  Plain C interface: usable from C99, from C++ and through
 * Python's ctypes or C#'s P/Invoke.
 *
 * Every function but InitDLL and InitLib acts on the one body that InitLib
 * created.  Without a body they answer -11000 (or a null pointer, false).
 */
#ifndef VXBODY_VXBODY_H
#define VXBODY_VXBODY_H

#include <stdint.h>

#if defined(__GNUC__)
#define VX_API __attribute__((visibility("default")))
#else
#define VX_API
#endif

#ifdef __cplusplus
#include <stdbool.h>
extern "C" {
#else
#include <stdbool.h>
#endif

/* ---- Records that cross the interface ------------------------------- */

typedef struct VXRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VXRect;

/* The settings record: exactly 29 32-bit words, passed by value. */
typedef struct VXBodySettingStruct {
    int32_t applyExposure;   /*  0 */
    int32_t syncMode;        /*  1 */
    int32_t autoExposure;    /*  2 */
    int32_t serialNo;        /*  3 output: connected instrument, 0 = none */
    int32_t exposureIndex;   /*  4 */
    int32_t exposureCount;   /*  5 output */
    int32_t shutterSpeed;    /*  6 output, microseconds */
    int32_t ndFilter;        /*  7 output */
    int32_t gain;            /*  8 output */
    int32_t averagingIndex;  /*  9 */
    int32_t resolutionIndex; /* 10: 0 "490 * 490", 1 "980 * 980", 2 "196 * 196" */
    int32_t yOnlyMode;       /* 11 */
    float syncFrequency;     /* 12 */
    int32_t lensType;        /* 13 */
    int32_t lensPosition;    /* 14 */
    int32_t areaStartX;      /* 15 */
    int32_t areaEndX;        /* 16 */
    int32_t areaStartY;      /* 17 */
    int32_t areaEndY;        /* 18 */
    VXRect calcRect;         /* 19-22 */
    uint32_t hwndParent;     /* 23 message window, 0 = none */
    uint32_t messageId;      /* 24 message number, 0 = no messages */
    int32_t calcMode;        /* 25 */
    int32_t userCalibration; /* 26 */
    float levelLimit;        /* 27 */
    int32_t filterIndex;     /* 28: 0 = Y, 1 = X, 2 = Z */
} VXBodySettingStruct;

#define VX_MES_POINTS 1000000

/* The result set: grid size and three planes, row after row. */
typedef struct sMesDataSet {
    int32_t sizeX;
    int32_t sizeY;
    float X[VX_MES_POINTS];
    float Y[VX_MES_POINTS];
    float Z[VX_MES_POINTS];
} sMesDataSet;

typedef struct _CalibDate {
    int32_t year;
    int32_t month;
    int32_t day;
    char time[8]; /* "hh:mm" and a terminator */
} _CalibDate;

typedef struct _CalibInfo {
    char id[16]; /* not terminated */
    int32_t serialNo;
    _CalibDate date0;
    char flags[2];
    _CalibDate date1;
    _CalibDate date2;
    _CalibDate date3;
    _CalibDate date4;
    _CalibDate date5;
} _CalibInfo;

/* The host's user calibration: measured and target colours as luminance, x, y. */
typedef struct UserCalibSettingStruct {
    int32_t calibMode; /* 0 none, 1 one colour, 2 three colours, 3 three then one */
    double singleMeasured[3];
    double singleTarget[3];
    double measured1[3];
    double target1[3];
    double measured2[3];
    double target2[3];
    double measured3[3];
    double target3[3];
} UserCalibSettingStruct;

/* Marker values written into all three planes of a point. */
#define VX_UNDER_LEVEL_MARK (-2.402823e+38f) /* too dark */
#define VX_OVER_LEVEL_MARK (-3.302823e+38f)  /* saturated */

/* Status codes most often seen by a host. */
#define VX_OK 0
#define VX_ERR_NULL_ARGUMENT (-10000) /* a null pointer where the host must hand over a buffer */
#define VX_ERR_NO_TABLE_STORE (-11000)
#define VX_ERR_RESOURCES (-12000)     /* the system refused memory or a thread */
#define VX_ERR_BUSY (-13000)          /* a measurement of this body has not ended yet */
#define VX_ERR_NO_INSTRUMENT (-21000) /* no connection opened, or another instrument answered */
#define VX_ERR_EXPOSURE_INDEX (-22000)
#define VX_ERR_NO_DARK_FRAME (-23000) /* no dark frame for the current exposure step */
#define VX_ERR_SYNC_MODE (-31000)
#define VX_ERR_SYNC_FREQUENCY (-32000)
#define VX_ERR_AVERAGING (-36000)
#define VX_ERR_TEMPERATURE (-38000)
#define VX_ERR_STAYED_BUSY (-42000) /* the instrument stayed busy long past its exposure */
#define VX_ERR_RESOLUTION (-39000)
#define VX_ERR_LENS_TYPE (-50000)
#define VX_ERR_LENS_POSITION (-52000)
#define VX_ERR_USB_LIBRARY (-61000)
#define VX_ERR_USER_CALIBRATION (-70000)
#define VX_ERR_CALIB_FILE (-71000)
#define VX_ERR_CALIB_MISSING (-72000) /* connected; some lenses lack calibration files */
#define VX_ERR_CALIB_OUTDATED \
    (-74000) /* connected; some calibration files are older than the instrument's calibration */
#define VX_ERR_NO_USER_DEFECT_MAP (-76000) /* no zero-calibration defect map is in use */
#define VX_ERR_CANCELLED (-80000)
#define VX_ERR_NO_FINDER (-81000)
#define VX_ERR_CALC_RECT (-85000)
#define VX_ERR_CALC_MODE (-86000)          /* calculation mode other than 0, 1 or 2 */
#define VX_ERR_LEVEL_LIMIT (-87000)        /* a level limit that is not a finite number */
#define VX_ERR_INSTRUMENT_TIMEOUT (-89000) /* the instrument stayed busy past the time allowed */
#define VX_ERR_NOT_CONNECTED (-90000)

/* Message codes in wParam. */
#define VX_BM_FILTER_Y 0
#define VX_BM_FILTER_DARK_Y 1
#define VX_BM_FILTER_X 2
#define VX_BM_FILTER_Z 3
#define VX_BM_FILTER_DARK_XZ 4
#define VX_BM_MEASURE_DONE 6
#define VX_BM_MEASURE_ERROR 7
#define VX_BM_MEASURE_CANCELLED 8
#define VX_BM_FINDER_FRAME 9
#define VX_BM_FINDER_END 10
#define VX_BM_FINDER_ERROR 11
#define VX_BM_AE_DONE 12
#define VX_BM_DARK_BEGIN 18
#define VX_BM_DARK_STEP 19
#define VX_BM_DARK_DONE 20
#define VX_BM_AE_INDEX 21
#define VX_BM_MEASURE_BEGIN 22
#define VX_BM_ZERO_PROGRESS 23
#define VX_BM_ZERO_DONE 25
#define VX_BM_ZERO_FAILED 26

/* ---- The exported functions ----------------------------------------- */

VX_API int32_t InitDLL(void);
VX_API int32_t InitLib(int32_t bodyKind); /* 1 demo, anything else device */
VX_API int32_t getConnectedList(int64_t* list);
VX_API int32_t setConnectBody(int32_t serialNo, const char* folder);
VX_API int32_t setCloseBody(void);
VX_API int32_t setBodySetting(VXBodySettingStruct settings);
VX_API VXBodySettingStruct getBodySetting(void);
VX_API int32_t setBodySettingMessageInfo(VXBodySettingStruct settings);
VX_API int32_t doMeasure(void);
VX_API sMesDataSet* getXYZData(void);
VX_API int32_t doFinder(int32_t mode);
VX_API int32_t endVXThread(void);
VX_API int16_t* getFinderDataPointer(int32_t kind);
VX_API bool checkOverPixel(int32_t first, int32_t second);
VX_API void setUserCancel(void);
VX_API int32_t getExpoIndex(void);
VX_API int32_t setFreqValue(int32_t on, float frequency);
VX_API int32_t setLenzType(int32_t lensType);
VX_API int32_t setExposureTable(void);
VX_API int32_t setSyncExposureTable(float frequency);
VX_API int32_t getStringListCount(int32_t listKind);
VX_API const char* getStringList(int32_t listKind, int32_t index);
VX_API int32_t setUserCalibData(UserCalibSettingStruct* data);
VX_API int32_t setLightUnifomityData(sMesDataSet* data);
VX_API int32_t getFirmVersion(char* text);
VX_API int32_t getCalibInfo(char* text); /* room for 1,011 characters */
VX_API int32_t getDLLVersion(char* text, int16_t which);
VX_API int32_t getUSBVersion(char* text);
VX_API int32_t judgeZeroCalibration(int32_t mode);
VX_API int32_t doZeroCalibrationMeasure(int32_t mode, int32_t limit1, int32_t limit2);
VX_API int32_t stopZeroCalibrationThread(void);
/* How many of the five count planes of the last computed measurement were
 * replaced by recorded ".HSG" test frames from the working folder: 0 for a
 * real measurement, 5 when the result comes entirely from recorded frames
 * (the calibration steps are then skipped). */
VX_API int32_t getTestFrameCount(void);
/* Points of the last computed result where X, Y or Z is not a finite number
 * (damaged calibration values): 0 for a clean result. */
VX_API int32_t getNonFiniteCount(void);
/* The sensor temperature as the instrument reports it (the demo: 305.0),
 * read as each measurement reads it, which also loads the temperature
 * coefficients of the current exposure step for it.  0, or the status of the
 * read with *temperature left alone: -90000 not connected, -38000 plus the
 * transfer's result when the read fails, -38000 for a temperature outside
 * 0 to 1023, -71000 without the temperature file, -13000 while a measurement
 * runs, -10000 for a null temperature. */
VX_API int32_t getSensorTemperature(float* temperature);
/* The last failure of the body in words: the status and, for a calibration
 * file, which file, the folder it was looked for in and what was wrong
 * (missing, unreadable, too short with the sizes found and expected).  An
 * empty text after a start without failure.  Copies at most size - 1
 * characters and a terminator into text; returns the length of the whole
 * text (a larger buffer gets it all), or -10000 for a null text or a size
 * below 1. */
VX_API int32_t getLastErrorText(char* text, int32_t size);
/* Checks the calibration kit of instrument serialNo under the calibration
 * root calibRoot (the folder that holds one folder per serial number)
 * against the text tables, found as the bodies find them.  No body is
 * needed or changed.  thorough 0 checks that every file each exposure step,
 * lens and lens position needs is there, readable and long enough; 1 also
 * reads the values (finite and plausible, response tables rising, colour
 * matrices invertible), the text tables (no dropped or unread line) and,
 * with calibText (the instrument's calibration text, as getCalibInfo gives
 * it; NULL skips this), the file dates.  lensIndex and lensPosition choose
 * one lens type of the lens type table and one of its lens positions; -1
 * checks all.  The report goes into text, one line per item, fields
 * separated by tabs:
 *   problem <TAB> what is wrong, naming the file or table
 *   step <TAB> index <TAB> 1 measurable, 0 not <TAB> the ND position whose
 *        calibration is missing altogether, or -1 <TAB> why not
 * (one step line per exposure step).  Copies at most size - 1 characters and
 * a terminator; returns the length of the whole report (a larger buffer
 * gets it all), or -10000 for a null calibRoot or text or a size below 1. */
VX_API int32_t VXCheckCalibration(const char* calibRoot, int32_t serialNo, const char* calibText,
                                  int32_t thorough, int32_t lensIndex, int32_t lensPosition,
                                  char* text, int32_t size);
/* The meaning of a status in words, on one line, needing no body: the text
 * every host shows ("cancelled by the user" for -80000; a cause carrying an
 * instrument reply adds it: "the colour filter wheel did not reach its
 * position (instrument reply -1)" for -33001; "success" for 0; "unknown
 * status" or "unexpected positive status" for a code the library never
 * answers).  Copies at most size - 1 characters and a terminator into text;
 * returns the length of the whole text, or -10000 for a null text or a size
 * below 1. */
VX_API int32_t VXGetStatusText(int32_t status, char* text, int32_t size);

/* ---- Message windows: how the body reaches the host ----------------- */

typedef struct VXHostMessage {
    uint32_t hwnd;
    uint32_t message;
    int32_t wParam;
    int32_t lParam;
    int32_t sent; /* 1 when the body waits for this message to be handled */
} VXHostMessage;

typedef void (*VXMessageHandler)(void* context, const VXHostMessage* msg);

/* Never 0; owned by the calling thread; handler NULL = pull mode. */
VX_API uint32_t VXCreateMessageWindow(VXMessageHandler handler, void* context);
/* 0, or -1 for an unknown handle.  Releases every sender that waits on it. */
VX_API int32_t VXDestroyMessageWindow(uint32_t hwnd);
/* Pull mode: 1 got one, 0 time-out, -1 unknown handle.  timeoutMs < 0 waits forever. */
VX_API int32_t VXGetMessage(uint32_t hwnd, VXHostMessage* msg, int32_t timeoutMs);
/* Callback mode: dispatches what is queued (waiting up to timeoutMs for the
 * first); returns how many, or -1 for an unknown handle. */
VX_API int32_t VXPumpMessages(uint32_t hwnd, int32_t timeoutMs);

typedef void (*VXNotifyHandler)(void* context, const char* text);
/* Where message-box texts go; default (handler NULL): one line on stderr. */
VX_API void VXSetNotifyHandler(VXNotifyHandler handler, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VXBODY_VXBODY_H */
