; The per-user installer of Werkplekpoort: no administrator rights, the program in
; %LOCALAPPDATA%\Programs\Werkplekpoort, a Start menu entry, and an entry in Windows' list of
; apps. The uninstaller removes the installed files only: the teacher's data in
; %APPDATA%\Zelvo\Werkplekpoort stays.
; package.sh defines VERSION, VERSION4 (four numbers), STAGE (the files to install), FILES
; (the uninstaller's list of them), ICON, SIZE_KB and OUTFILE.
; The program runs on 64-bit Windows only; so does its installer (Wine here has no 32-bit side).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define UNINST "Software\Microsoft\Windows\CurrentVersion\Uninstall\Werkplekpoort"

Name "Werkplekpoort"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Werkplekpoort"
BrandingText "Werkplekpoort ${VERSION}"
VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1043 "ProductName" "Werkplekpoort"
VIAddVersionKey /LANG=1043 "CompanyName" "Zelvo"
VIAddVersionKey /LANG=1043 "FileDescription" "Installatie van Werkplekpoort"
VIAddVersionKey /LANG=1043 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "LegalCopyright" "Copyright 2026 Zelvo"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\werkplekpoort.exe"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Dutch"

Section
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*"
    File "/oname=werkplekpoort.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Werkplekpoort.lnk" "$INSTDIR\werkplekpoort.exe" "" \
        "$INSTDIR\werkplekpoort.ico" 0

    WriteRegStr HKCU "${UNINST}" "DisplayName" "Werkplekpoort"
    WriteRegStr HKCU "${UNINST}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINST}" "Publisher" "Zelvo"
    WriteRegStr HKCU "${UNINST}" "DisplayIcon" "$INSTDIR\werkplekpoort.ico"
    WriteRegStr HKCU "${UNINST}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINST}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINST}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINST}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINST}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINST}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    ; Only what the installer put there, so a folder chosen with /D= keeps anything else.
    !include "${FILES}"
    Delete "$INSTDIR\werkplekpoort.ico"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Werkplekpoort.lnk"
    DeleteRegKey HKCU "${UNINST}"
SectionEnd
