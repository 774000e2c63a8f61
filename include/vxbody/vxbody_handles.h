/*
 * vxbody - several instruments in one process.
 *
 * A handle names one body of its own: its connection, settings, tables,
 * calibration and results.  Every function of the flat interface exists
 * here with the handle as its first argument and the same status codes,
 * messages and rules; the flat interface itself works on the default body,
 * the one InitLib makes (VXGetDefaultBody).
 *
 * A null (0), unknown or destroyed handle is answered with
 * VX_ERR_BAD_HANDLE (or a null pointer, false), never a crash.  Handles are
 * not reused, so a stale handle never reaches another body.
 */
#ifndef VXBODY_VXBODY_HANDLES_H
#define VXBODY_VXBODY_HANDLES_H

#include "vxbody/vxbody.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VXBodyHandle; /* 0 = none */

#define VX_BODY_KIND_DEVICE 0
#define VX_BODY_KIND_DEMO 1

#define VX_ERR_BAD_HANDLE (-10100) /* no body has this handle (never made, or destroyed) */

/* Makes a body (1 demo, anything else device) and runs its InitLib.  The
 * result is that of InitLib; *handle is set whenever a body was made, even
 * when its InitLib failed (destroy it then as well).  VX_ERR_RESOURCES with
 * *handle 0 when no body could be made; VX_ERR_NULL_ARGUMENT for a null
 * handle pointer. */
VX_API int32_t VXCreateBody(int32_t bodyKind, VXBodyHandle* handle);
/* Stops the body's threads and destroys it: 0, or VX_ERR_BAD_HANDLE.  A
 * call running on the body in another thread finishes first on it. */
VX_API int32_t VXDestroyBody(VXBodyHandle handle);
/* The body the flat interface works on; 0 before InitLib and after InitDLL. */
VX_API VXBodyHandle VXGetDefaultBody(void);

VX_API int32_t VXH_getConnectedList(VXBodyHandle h, int64_t* list);
VX_API int32_t VXH_setConnectBody(VXBodyHandle h, int32_t serialNo, const char* folder);
VX_API int32_t VXH_setCloseBody(VXBodyHandle h);
VX_API int32_t VXH_setBodySetting(VXBodyHandle h, VXBodySettingStruct settings);
/* Copies the settings record into *settings: 0, VX_ERR_NULL_ARGUMENT or VX_ERR_BAD_HANDLE. */
VX_API int32_t VXH_getBodySetting(VXBodyHandle h, VXBodySettingStruct* settings);
VX_API int32_t VXH_setBodySettingMessageInfo(VXBodyHandle h, VXBodySettingStruct settings);
VX_API int32_t VXH_doMeasure(VXBodyHandle h);
/* The body's result set; valid until the body is destroyed. */
VX_API sMesDataSet* VXH_getXYZData(VXBodyHandle h);
VX_API int32_t VXH_doFinder(VXBodyHandle h, int32_t mode);
VX_API int32_t VXH_endVXThread(VXBodyHandle h);
VX_API int16_t* VXH_getFinderDataPointer(VXBodyHandle h, int32_t kind);
VX_API bool VXH_checkOverPixel(VXBodyHandle h, int32_t first, int32_t second);
/* Sets the body's cancel flag: 0, or VX_ERR_BAD_HANDLE.  Safe from any thread. */
VX_API int32_t VXH_setUserCancel(VXBodyHandle h);
VX_API int32_t VXH_getExpoIndex(VXBodyHandle h);
VX_API int32_t VXH_setFreqValue(VXBodyHandle h, int32_t on, float frequency);
VX_API int32_t VXH_setLenzType(VXBodyHandle h, int32_t lensType);
VX_API int32_t VXH_setExposureTable(VXBodyHandle h);
VX_API int32_t VXH_setSyncExposureTable(VXBodyHandle h, float frequency);
VX_API int32_t VXH_getStringListCount(VXBodyHandle h, int32_t listKind);
VX_API const char* VXH_getStringList(VXBodyHandle h, int32_t listKind, int32_t index);
VX_API int32_t VXH_setUserCalibData(VXBodyHandle h, UserCalibSettingStruct* data);
VX_API int32_t VXH_setLightUnifomityData(VXBodyHandle h, sMesDataSet* data);
VX_API int32_t VXH_getFirmVersion(VXBodyHandle h, char* text);
VX_API int32_t VXH_getCalibInfo(VXBodyHandle h, char* text); /* room for 1,011 characters */
VX_API int32_t VXH_getDLLVersion(VXBodyHandle h, char* text, int16_t which);
VX_API int32_t VXH_getUSBVersion(VXBodyHandle h, char* text);
VX_API int32_t VXH_judgeZeroCalibration(VXBodyHandle h, int32_t mode);
VX_API int32_t VXH_doZeroCalibrationMeasure(VXBodyHandle h, int32_t mode, int32_t limit1,
                                            int32_t limit2);
VX_API int32_t VXH_stopZeroCalibrationThread(VXBodyHandle h);
VX_API int32_t VXH_getTestFrameCount(VXBodyHandle h);
VX_API int32_t VXH_getNonFiniteCount(VXBodyHandle h);
VX_API int32_t VXH_getSensorTemperature(VXBodyHandle h, float* temperature);
VX_API int32_t VXH_getLastErrorText(VXBodyHandle h, char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VXBODY_VXBODY_HANDLES_H */
