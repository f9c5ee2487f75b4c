; The Windows installer: dbtool.exe into Program Files, the example settings
; file when there is none, a Start-menu shortcut, an entry in Programs and
; Features. /S installs and uninstalls silently. Made by packaging/windows/windows.sh:
;   makensis -DVERSION=1.2.3 -DEXE=dbtool.exe -DINI=DBTOOL.INI -DREADME=README.txt -DOUTFILE=setup.exe dbtool.nsi
; The folder keeps the rights Program Files gives it: only administrators
; change the exe and DBTOOL.INI, which the scheduled backup requires.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\dbtool"
!define PUBLISHER "dbtool developers"

Name "dbtool ${VERSION}"
OutFile "${OUTFILE}"
; A 32-bit program: the 32-bit Program Files (and registry view) on 64-bit Windows.
InstallDir "$PROGRAMFILES\dbtool"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "dbtool"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "dbtool ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\dbtool.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the default; otherwise the texts follow the system's language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString ShortcutText ${LANG_ENGLISH} "Firebird database maintenance"
LangString ShortcutText ${LANG_RUSSIAN} "Работа с базой Firebird"
LangString KeptText ${LANG_ENGLISH} "Kept: the settings (DBTOOL.INI), Arhiv folders and databases in $INSTDIR."
LangString KeptText ${LANG_RUSSIAN} "Оставлены: настройки (DBTOOL.INI), папки Arhiv и базы в $INSTDIR."
LangString TaskText ${LANG_ENGLISH} "Removing the scheduled backup (dbtool schedule remove)"
LangString TaskText ${LANG_RUSSIAN} "Удаление расписания резервного копирования (dbtool schedule remove)"

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=dbtool.exe" "${EXE}"
  File "/oname=README.txt" "${README}"
  ; The user's settings are never overwritten: the example only where there is none.
  SetOverwrite off
  File "/oname=DBTOOL.INI" "${INI}"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\dbtool.lnk" "$INSTDIR\dbtool.exe" "" "$INSTDIR\dbtool.exe" 0 SW_SHOWNORMAL "" \
    "$(ShortcutText)"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "dbtool"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dbtool.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; What this installer put there, in KiB (not the user's backups beside it).
  StrCpy $R0 0
  !macro AddSize FILE
    ${GetSize} "$INSTDIR" "/M=${FILE} /S=0K /G=0" $0 $1 $2
    IntOp $R0 $R0 + $0
  !macroend
  !insertmacro AddSize "dbtool.exe"
  !insertmacro AddSize "README.txt"
  !insertmacro AddSize "DBTOOL.INI"
  !insertmacro AddSize "uninstall.exe"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $R0
SectionEnd

; $R1 = 1 when DBTOOL.INI is still the example as installed, byte for byte: it
; holds nothing of the user's then (the window writes into it at its first close).
Function un.IniIsTheExample
  StrCpy $R1 0
  InitPluginsDir
  File "/oname=$PLUGINSDIR\example.ini" "${INI}"
  ClearErrors
  FileOpen $0 "$INSTDIR\DBTOOL.INI" r
  ${If} ${Errors}
    Return
  ${EndIf}
  FileOpen $1 "$PLUGINSDIR\example.ini" r
  ${Do}
    ClearErrors
    FileReadByte $0 $2
    ${If} ${Errors}
      ClearErrors
      FileReadByte $1 $3
      ${If} ${Errors}
        StrCpy $R1 1
      ${EndIf}
      ${Break}
    ${EndIf}
    ClearErrors
    FileReadByte $1 $3
    ${If} ${Errors}
    ${OrIf} $2 != $3
      ${Break}
    ${EndIf}
  ${Loop}
  FileClose $0
  FileClose $1
FunctionEnd

Section "Uninstall"
  ; A scheduled backup runs this exe: it goes with it. Through nsExec, which
  ; gives the program redirected output, so that it opens no console.
  DetailPrint "$(TaskText)"
  nsExec::ExecToLog '"$INSTDIR\dbtool.exe" schedule remove'
  Pop $0
  Delete "$INSTDIR\dbtool.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\dbtool.lnk"
  Call un.IniIsTheExample
  ${If} $R1 == 1
    Delete "$INSTDIR\DBTOOL.INI"
  ${EndIf}
  ; Only when empty: a DBTOOL.INI of the user's, Arhiv folders and databases stay.
  RMDir "$INSTDIR"
  IfFileExists "$INSTDIR\*.*" 0 +2
    DetailPrint "$(KeptText)"
  ; Last: the entry in Programs and Features goes when everything else has.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
