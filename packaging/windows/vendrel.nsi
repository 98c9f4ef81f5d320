; The Windows installer of the program, built by scripts/package-windows with the program version
; that CMakeLists.txt sets (VENDREL_PROGRAM_VERSION):
;   makensis -DVERSION=<version> -DPAYLOAD=<folder holding vendrel.exe> -DOUTFILE=<setup.exe> vendrel.nsi
;
; Per user, without administrator rights. The program keeps its base directory in its own folder
; (config.ini, token.tk, local.db and the packages it installed), so an upgrade replaces only the
; program's own files and the uninstaller leaves the rest unless the user asks otherwise.
; Silent: /S installs (or upgrades) into the default or the previous folder, /D=<folder> chooses it;
; the uninstaller's /S keeps packages and settings, /PURGE with it removes them too.

; A 64-bit installer for a 64-bit program (and Wine64 runs it in the tests).
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef PAYLOAD
  !error "PAYLOAD must name the folder with vendrel.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "vendrel-setup-${VERSION}.exe"
!endif

!define PRODUCT "Nimbra Package Manager"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vendrel"
!define SETTINGS_KEY "Software\Nimbra\vendrel"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Nimbra"

!define MUI_FINISHPAGE_RUN "$INSTDIR\vendrel.exe"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString PurgeSection ${LANG_ENGLISH} "Installed packages and settings"
LangString PurgeSection ${LANG_SIMPCHINESE} "已安装的软件包和设置"
LangString StillRunning ${LANG_ENGLISH} "${PRODUCT} is still running. Close it and press Retry."
LangString StillRunning ${LANG_SIMPCHINESE} "${PRODUCT} 仍在运行。请关闭它后按“重试”。"

; The self-update opens this installer and then ends: give the old program a moment to go before
; its file is replaced, and ask only if it stays.
!macro WaitUntilReplaceable FILE
  ${If} ${FileExists} "${FILE}"
    StrCpy $1 0
    ${Do}
      ClearErrors
      FileOpen $0 "${FILE}" a
      ${IfNot} ${Errors}
        FileClose $0
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
      ${If} $1 >= 100
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY +2
        Abort
        StrCpy $1 0
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
!macroend

Section "-Program"
  SetOutPath "$INSTDIR"
  !insertmacro WaitUntilReplaceable "$INSTDIR\vendrel.exe"
  File "${PAYLOAD}\vendrel.exe"
  ; The program compares this key with the catalogue; without it the update just installed would be
  ; offered again. Every other key of an existing config.ini is left as it is.
  WriteINIStr "$INSTDIR\config.ini" "selfupdate" "ver" "${VERSION}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vendrel.exe"
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Nimbra"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vendrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "-un.Program"
  !insertmacro WaitUntilReplaceable "$INSTDIR\vendrel.exe"
  Delete "$INSTDIR\vendrel.exe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  ; Removed only when nothing else is in it.
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.$(PurgeSection)" SectionPurge
  RMDir /r "$INSTDIR"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPurge} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
