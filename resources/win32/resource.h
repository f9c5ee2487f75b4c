// Resource names shared by the resource script and the Win32 window.
#pragma once
#define DBTOOL_ICON_APP 1
#define DBTOOL_CURSOR_SQLWAIT 100
#define DBTOOL_ICON_FOLDER 101
#define DBTOOL_ICON_ADMIN 102
#define DBTOOL_ICON_BROWSE 103
#define DBTOOL_BITMAP_PHOTO 104
