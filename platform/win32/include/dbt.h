// Device-change notices (WM_DEVICECHANGE): a drive letter added to or removed from the machine reaches every
// top-level window as DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE, lParam pointing at a DEV_BROADCAST_VOLUME
// whose unit mask has the letter's bit (bit 0 = A:). Here a drive is a link in the machine's dosdevices folder
// (platform/machine.h: attach_drive, detach_drive); the notice is posted, one per letter, and its structure stays
// valid for the life of the process.
#pragma once

#include <windef.h>

#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_VOLUME 0x00000002
#define DBTF_MEDIA 0x0001
#define DBTF_NET 0x0002

typedef struct _DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;
  WORD dbcv_flags;
} DEV_BROADCAST_VOLUME, *PDEV_BROADCAST_VOLUME;
