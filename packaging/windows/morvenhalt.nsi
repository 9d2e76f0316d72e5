; The Windows installer: a per-user install that needs no administrator rights, a Start menu
; shortcut, an entry in the list of installed programs, and an uninstaller that leaves the user's
; rules, log and settings alone unless asked.
;
; The build passes these defines (see cmake/packaging.cmake):
;   VERSION       the program's version, three numbers
;   STAGE         the folder with morvenhalt.exe and README.txt as they go into the package
;   ICON          the program's .ico
;   OUTFILE       where the installer is written
;
; Silent use: setup.exe /S [/D=folder]; uninstall.exe /S [/REMOVEDATA].

Unicode true
; The program is 64-bit only, so its installer is too, and it sees the registry the program sees.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Morvenhalt"
!define PUBLISHER "Morvenhalt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The program's own start-at-logon value.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A second install goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "The Morvenhalt developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\morvenhalt.exe"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one used when the system's is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString ProgramSection ${LANG_ENGLISH} "Morvenhalt"
LangString ProgramSection ${LANG_RUSSIAN} "Morvenhalt"
LangString DataSection ${LANG_ENGLISH} "My rules, event log and settings"
LangString DataSection ${LANG_RUSSIAN} "Мои правила, журнал событий и настройки"
LangString StillRunning ${LANG_ENGLISH} "Morvenhalt is running. End it (tray icon, $\"Выход$\") and try again."
LangString StillRunning ${LANG_RUSSIAN} "Morvenhalt запущен. Завершите его (значок в трее, «Выход») и попробуйте снова."

; A running program cannot be replaced or deleted: Windows refuses to open its file for writing.
; Checked before anything is touched, so a refused run changes nothing.
!macro RefuseWhileRunning
    ${If} ${FileExists} "$INSTDIR\morvenhalt.exe"
        ClearErrors
        FileOpen $0 "$INSTDIR\morvenhalt.exe" a
        ${If} ${Errors}
            MessageBox MB_OK|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDOK
            Abort
        ${EndIf}
        FileClose $0
    ${EndIf}
!macroend

Function .onInit
    !insertmacro RefuseWhileRunning
FunctionEnd

Section "$(ProgramSection)" SecProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${STAGE}/morvenhalt.exe"
    File "${STAGE}/README.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\morvenhalt.exe" "" \
        "$INSTDIR\morvenhalt.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\morvenhalt.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ; The list of installed programs shows this size, in KiB.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.$(ProgramSection)" UnSecProgram
    SectionIn RO
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\morvenhalt.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: a file of the user's own keeps the folder.
    RMDir "$INSTDIR"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless chosen on the components page or asked for with /REMOVEDATA.
Section /o "un.$(DataSection)" UnSecData
    RMDir /r "$APPDATA\${PRODUCT}"
SectionEnd

Function un.onInit
    !insertmacro RefuseWhileRunning
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVEDATA" $1
    ${IfNot} ${Errors}
        SectionSetFlags ${UnSecData} ${SF_SELECTED}
    ${EndIf}
FunctionEnd
