// Raw-file resources of the target platform, as vistrel reads them. On this build
// a resource manager stands for one folder on disk: a raw-file name is resolved
// inside that folder only, component by component from the folder's descriptor.
// Empty names, absolute names, names ending in "/" and "." and ".." components are
// refused (OpenRawFile gives null); a doubled "/" reads as one. Links are
// followed while they stay inside the folder: a relative target whose ".." never
// rises above the folder. Absolute targets, targets that leave the folder and
// link loops are refused.
#pragma once

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NativeResourceManager NativeResourceManager;
typedef struct RawFile RawFile;

// A manager over `folder` (which must exist and be a folder), or null. Freed with
// OH_ResourceManager_ReleaseNativeResourceManager.
NativeResourceManager* VistrelResourceManagerForFolder(const char* folder);
void OH_ResourceManager_ReleaseNativeResourceManager(NativeResourceManager* manager);

// Null when the name is refused or the file cannot be opened.
RawFile* OH_ResourceManager_OpenRawFile(const NativeResourceManager* manager,
                                        const char* file_name);
// Size in bytes at opening.
long OH_ResourceManager_GetRawFileSize(RawFile* file);
// whence: 0 from the start, 1 from the current offset, 2 from the end. 0 or -1.
int OH_ResourceManager_SeekRawFile(const RawFile* file, long offset, int whence);
// Bytes read (at most `length`), 0 at the end, -1 on failure.
int OH_ResourceManager_ReadRawFile(const RawFile* file, void* buffer, size_t length);
void OH_ResourceManager_CloseRawFile(RawFile* file);

#ifdef __cplusplus
}
#endif
