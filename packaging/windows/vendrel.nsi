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
; /SCHEDULE=daily adds a daily unattended check of everything installed (a task of the current user,
; "Nimbra Package Manager check (<user>)", which uninstall.exe removes). An upgrade without /SCHEDULE
; leaves a task set up before as it is.
; Exit codes: 0 installed, 1 cancelled, 2 the program is still running and was left as it was,
; 3 nothing was installed (the files could not be written, the prepared config.ini is missing or
; /SCHEDULE has a value other than daily), 4 installed, but the daily check could not be set up.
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
!include "WordFunc.nsh"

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
LangString BadSchedule ${LANG_ENGLISH} "/SCHEDULE takes one value, daily; not installed:"
LangString BadSchedule ${LANG_SIMPCHINESE} "/SCHEDULE 只接受一个值 daily；未安装："
LangString NoSchedule ${LANG_ENGLISH} "The program is installed, but its daily check could not be set up (schtasks ended with"
LangString NoSchedule ${LANG_SIMPCHINESE} "程序已安装，但未能设置每日检查（schtasks 结束代码"
LangString TaskDescription ${LANG_ENGLISH} "Checks every package ${PRODUCT} installed and brings missing, damaged or outdated ones up to date."
LangString TaskDescription ${LANG_SIMPCHINESE} "检查 ${PRODUCT} 安装的每个软件包，并补齐缺失、损坏或过期的软件包。"

Var Config
Var Schedule
Var TaskName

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
  ${ElseIf} $Schedule != "daily"
    MessageBox MB_OK|MB_ICONSTOP "$(BadSchedule)$\r$\n/SCHEDULE=$Schedule" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  ; Tasks share one list on a computer: each user's has its own name (uninstall.cpp names it alike).
  StrCpy $TaskName "${TASK}"
  ClearErrors
  UserInfo::GetName
  ${IfNot} ${Errors}
    Pop $1
    StrCpy $TaskName "${TASK} ($1)"
  ${EndIf}
FunctionEnd

; The daily check as Task Scheduler keeps it, written to $0. A definition rather than schtasks'
; /SC options: it starts a check missed while the computer was off as soon as it is on again, spreads
; the starts of many computers over an hour, waits for a network, and runs with the person's own
; rights, only while they are logged on. vendrel.exe is the window program: no console flashes, and
; the task records its exit code.
Function WriteTaskDefinition
  ${WordReplace} "$INSTDIR" "&" "&amp;" "+" $2
  FileOpen $1 "$0" w
  FileWriteUTF16LE /BOM $1 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $1 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $1 '  <RegistrationInfo><Description>$(TaskDescription)</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $1 '  <Triggers>$\r$\n    <CalendarTrigger>$\r$\n'
  FileWriteUTF16LE $1 '      <StartBoundary>2000-01-01T09:00:00</StartBoundary>$\r$\n'
  FileWriteUTF16LE $1 '      <RandomDelay>PT1H</RandomDelay>$\r$\n'
  FileWriteUTF16LE $1 '      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>$\r$\n'
  FileWriteUTF16LE $1 '    </CalendarTrigger>$\r$\n  </Triggers>$\r$\n'
  FileWriteUTF16LE $1 '  <Principals>$\r$\n    <Principal id="Author">$\r$\n'
  FileWriteUTF16LE $1 '      <LogonType>InteractiveToken</LogonType>$\r$\n      <RunLevel>LeastPrivilege</RunLevel>$\r$\n'
  FileWriteUTF16LE $1 '    </Principal>$\r$\n  </Principals>$\r$\n'
  FileWriteUTF16LE $1 '  <Settings>$\r$\n'
  FileWriteUTF16LE $1 '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>$\r$\n'
  FileWriteUTF16LE $1 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
  FileWriteUTF16LE $1 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
  FileWriteUTF16LE $1 '    <StartWhenAvailable>true</StartWhenAvailable>$\r$\n'
  FileWriteUTF16LE $1 '    <RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>$\r$\n'
  FileWriteUTF16LE $1 '    <ExecutionTimeLimit>PT4H</ExecutionTimeLimit>$\r$\n'
  FileWriteUTF16LE $1 '  </Settings>$\r$\n'
  FileWriteUTF16LE $1 '  <Actions Context="Author">$\r$\n    <Exec>$\r$\n'
  FileWriteUTF16LE $1 '      <Command>$2\vendrel.exe</Command>$\r$\n'
  FileWriteUTF16LE $1 '      <Arguments>--yes</Arguments>$\r$\n'
  FileWriteUTF16LE $1 '      <WorkingDirectory>$2</WorkingDirectory>$\r$\n'
  FileWriteUTF16LE $1 '    </Exec>$\r$\n  </Actions>$\r$\n'
  FileWriteUTF16LE $1 '</Task>$\r$\n'
  FileClose $1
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
    ; Checks every installed package once a day, unattended, as the current user; schtasks from the
    ; system folder by its full path, never one found beside the installer.
    InitPluginsDir
    StrCpy $0 "$PLUGINSDIR\task.xml"
    Call WriteTaskDefinition
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Create /F /TN "$TaskName" /XML "$PLUGINSDIR\task.xml"'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(NoSchedule) $0)" /SD IDOK
      SetErrorLevel 4
    ${EndIf}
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
