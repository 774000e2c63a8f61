/* A host built against the installed library: the demo instrument's
   default exposure step in words. */
#include <stdio.h>

#include "vxbody/vxbody.h"

int main(void) {
    InitDLL();
    if (InitLib(1) != 0) return 1;
    VXBodySettingStruct s = getBodySetting();
    const char* step = getStringList(8, s.exposureIndex);
    if (step == NULL) return 1;
    printf("exposure step %d of %d: %s\n", s.exposureIndex, s.exposureCount, step);
    InitDLL();
    return 0;
}
