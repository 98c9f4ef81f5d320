; The Windows installer of the program, built by the packaging (packaging/windows/CMakeLists.txt) with
; the program version that CMakeLists.txt sets (VENDREL_PROGRAM_VERSION):
;   makensis -DVERSION=<version> -DPAYLOAD=<folder with the files> -DICON=<vendrel.ico> -DOUTFILE=<setup.exe> vendrel.nsi
;
; Per user, without administrator rights. The program keeps its base directory in its own folder
; (config.ini, token.tk, local.db and the packages it installed). An install or an upgrade writes
; only the program's own files: config.ini is never touched, unless the person installing gives one
; (/CONFIG=file), which is then copied in place byte for byte.
;
; Silent: /S installs (or upgrades) into the default or the previous folder, /D=<folder> chooses it
; (last on the command line, unquoted), /CONFIG=<file> puts a prepared config.ini in place,
; /SCHEDULE=daily adds a daily unattended check of everything installed (a task of the current user).
; Exit codes: 0 installed, 1 cancelled, 2 the program is still running and was left as it was,
; 3 the files could not be written.
; The uninstaller is uninstall.exe (packaging/windows/uninstall.cpp), which returns its own outcome.

; A 64-bit installer for a 64-bit program (and Wine64 runs it in the tests).
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef PAYLOAD
  !error "PAYLOAD must name the folder with vendrel.exe"
!endif
!ifndef ICON
  !error "ICON must name the program's icon"
!endif
!ifndef OUTFILE
  !define OUTFILE "vendrel-setup-${VERSION}.exe"
!endif

!define PRODUCT "Nimbra Package Manager"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\vendrel"
!define SETTINGS_KEY "Software\Nimbra\vendrel"
!define TASK "Nimbra Package Manager check"

!define MUI_ICON "${ICON}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "Nimbra"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) Nimbra"
VIAddVersionKey /LANG=0 "OriginalFilename" "vendrel-setup-${VERSION}.exe"

!define MUI_FINISHPAGE_RUN "$INSTDIR\vendrel.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString StillRunning ${LANG_ENGLISH} "${PRODUCT} is still running. Close it and press Retry."
LangString StillRunning ${LANG_SIMPCHINESE} "${PRODUCT} 仍在运行。请关闭它后按“重试”。"
LangString NoConfig ${LANG_ENGLISH} "The configuration file to install was not found:"
LangString NoConfig ${LANG_SIMPCHINESE} "找不到要安装的配置文件："

Var Config
Var Schedule

; The self-update opens this installer and then ends: give the old program a moment to go before
; its file is replaced, and ask only if it stays. Silent, a program that stays running ends the
; install with exit code 2 and nothing changed.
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
        ${If} ${Silent}
          SetErrorLevel 2
          Quit
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" IDRETRY +3
        SetErrorLevel 2
        Quit
        StrCpy $1 0
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CONFIG=" $Config
  ${If} ${Errors}
    StrCpy $Config ""
  ${ElseIfNot} ${FileExists} "$Config"
    MessageBox MB_OK|MB_ICONSTOP "$(NoConfig)$\r$\n$Config" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/SCHEDULE=" $Schedule
  ${If} ${Errors}
    StrCpy $Schedule ""
  ${EndIf}
FunctionEnd

Section "-Program"
  SetOutPath "$INSTDIR"
  !insertmacro WaitUntilReplaceable "$INSTDIR\vendrel.exe"
  !insertmacro WaitUntilReplaceable "$INSTDIR\vendrel.com"
  ClearErrors
  File "${PAYLOAD}\vendrel.exe"
  File "${PAYLOAD}\vendrel.com"
  File "${PAYLOAD}\uninstall.exe"
  File "${PAYLOAD}\README.txt"
  File "${PAYLOAD}\THIRD-PARTY-NOTICES.txt"
  ${If} $Config != ""
    CopyFiles /SILENT "$Config" "$INSTDIR\config.ini"
  ${EndIf}
  ${If} ${Errors}
    SetErrorLevel 3
    Abort
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vendrel.exe"
  ${If} $Schedule == "daily"
    ; Checks every installed package once a day, unattended, as the current user.
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Create /F /SC DAILY /ST 09:00 /TN "${TASK}" /TR "\"$INSTDIR\vendrel.exe\" --yes"'
    Pop $0
  ${EndIf}
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Nimbra"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vendrel.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The program's own files, in KiB, as Add/Remove Programs shows a size.
  ${GetSize} "$INSTDIR" "/M=vendrel.* /S=0K /G=0" $2 $3 $4
  ${GetSize} "$INSTDIR" "/M=uninstall.exe /S=0K /G=0" $5 $3 $4
  IntOp $2 $2 + $5
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $2
SectionEnd
