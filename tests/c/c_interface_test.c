/* A host written in C: load the library, make the demo body, read the
 * settings defaults.  Compiled as C99. */
#include <stdio.h>
#include <string.h>

#include "vxbody/vxbody.h"

static int failures = 0;

/* Both sides are cast to long long, so integers, chars and comparison results all print with one
   format. A mismatch is counted in failures and the run goes on. The do/while (0) makes the macro
   a single statement after an if. */
#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        long long a_ = (long long)(actual), e_ = (long long)(expected);                            \
        if (a_ != e_) {                                                                            \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, \
                    e_);                                                                           \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

int main(void) {
    VXBodySettingStruct s;
    char version[32];
    char errorText[64];
    int64_t list[8];

    /* Pins the settings struct at 116 bytes, so a host compiled as C and the library agree on its
       layout before any field is read. */
    CHECK_EQ(sizeof(VXBodySettingStruct), 116);
    CHECK_EQ(InitDLL(), 1);
    CHECK_EQ(InitLib(1), 0);

    /* The struct comes back by value; the checks below are its defaults right after InitLib. */
    s = getBodySetting();
    CHECK_EQ(s.applyExposure, 1);
    CHECK_EQ(s.syncMode, 0);
    CHECK_EQ(s.autoExposure, 1);
    CHECK_EQ(s.serialNo, 0);
    CHECK_EQ(s.exposureCount, 20);
    CHECK_EQ(s.exposureIndex, 10);
    CHECK_EQ(s.shutterSpeed, 16667);
    CHECK_EQ(s.ndFilter, 6);
    CHECK_EQ(s.gain, 0);
    CHECK_EQ(s.averagingIndex, 0);
    CHECK_EQ(s.resolutionIndex, 0);
    CHECK_EQ(s.yOnlyMode, 0);
    /* Float fields are compared inside the macro's argument, because the macro's cast to long long
       would cut off any fraction. */
    CHECK_EQ(s.syncFrequency == 60.0f, 1);
    CHECK_EQ(s.lensType, 0);
    CHECK_EQ(s.lensPosition, 0);
    CHECK_EQ(s.areaStartX, 0);
    CHECK_EQ(s.areaEndX, 979);
    CHECK_EQ(s.areaStartY, 0);
    CHECK_EQ(s.areaEndY, 979);
    /* The OR of the four edges is 0 only when every edge is 0. */
    CHECK_EQ(s.calcRect.left | s.calcRect.top | s.calcRect.right | s.calcRect.bottom, 0);
    CHECK_EQ(s.hwndParent, 0);
    CHECK_EQ(s.messageId, 0);
    CHECK_EQ(s.calcMode, 0);
    CHECK_EQ(s.userCalibration, 0);
    CHECK_EQ(s.levelLimit == 0.0f, 1);
    CHECK_EQ(s.filterIndex, 0);

    CHECK_EQ(getDLLVersion(version, 0), 0);
    CHECK_EQ(strcmp(version, "1.00.0000"), 0);
    /* The list has room for eight entries, and only its first and last slots are checked. */
    CHECK_EQ(getConnectedList(list), 0);
    CHECK_EQ(list[0], 1001006);
    CHECK_EQ(list[7], -1);
    CHECK_EQ(getStringListCount(8), 20);
    CHECK_EQ(getTestFrameCount(), 0); /* nothing measured yet */
    CHECK_EQ(getNonFiniteCount(), 0);
    /* The slot is preset to a non-zero character, so the check after the call shows that the
       function wrote the empty text itself. */
    errorText[0] = 'x';
    CHECK_EQ(getLastErrorText(errorText, (int32_t)sizeof errorText), 0); /* nothing failed yet */
    CHECK_EQ(errorText[0], '\0');
    CHECK_EQ(getLastErrorText(NULL, 10), VX_ERR_NULL_ARGUMENT);
    CHECK_EQ(getLastErrorText(errorText, 0), VX_ERR_NULL_ARGUMENT);

    /* With no InitLib after this second InitDLL, every call that needs the table store answers
       VX_ERR_NO_TABLE_STORE, the error text included. */
    CHECK_EQ(InitDLL(), 1);
    CHECK_EQ(getExpoIndex(), VX_ERR_NO_TABLE_STORE);
    CHECK_EQ(getTestFrameCount(), VX_ERR_NO_TABLE_STORE);
    CHECK_EQ(getNonFiniteCount(), VX_ERR_NO_TABLE_STORE);
    CHECK_EQ(getLastErrorText(errorText, (int32_t)sizeof errorText), VX_ERR_NO_TABLE_STORE);

    /* Status texts need no body; a short buffer gets the start and the whole length. */
    CHECK_EQ(VXGetStatusText(VX_ERR_CANCELLED, errorText, (int32_t)sizeof errorText), 21);
    CHECK_EQ(strcmp(errorText, "cancelled by the user"), 0);
    /* A 5-byte buffer gets four characters and the terminator. The return still gives the full
       length of 21, so a caller can size a buffer and ask again. */
    CHECK_EQ(VXGetStatusText(VX_ERR_CANCELLED, errorText, 5), 21);
    CHECK_EQ(strcmp(errorText, "canc"), 0);
    CHECK_EQ(VXGetStatusText(VX_ERR_CANCELLED, errorText, 1), 21);
    CHECK_EQ(errorText[0], '\0');
    CHECK_EQ(VXGetStatusText(VX_ERR_CANCELLED, NULL, 10), VX_ERR_NULL_ARGUMENT);
    CHECK_EQ(VXGetStatusText(VX_ERR_CANCELLED, errorText, 0), VX_ERR_NULL_ARGUMENT);
    CHECK_EQ(VXGetStatusText(VX_ERR_CANCELLED, errorText, -3), VX_ERR_NULL_ARGUMENT);

    if (failures == 0) printf("c interface: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
