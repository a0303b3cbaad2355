; SPDX-License-Identifier: GPL-3.0-or-later
; The per-user installer for Windows, made by scripts/package-windows:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DFILES=files.nsh -DOUTFILE=... tarnwick.nsi
; FILES is written by that script from the staged folder: the File lines, the
; matching Delete lines and one line per extension the program reads, so the
; uninstaller removes exactly what this version installed.
;
; Silent use: Tarnwick-Setup-x.y.z.exe /S [/DESKTOP=1] [/D=folder]
; (/DESKTOP=1 adds the desktop shortcut, which the components page offers.)

Unicode true
; A 64-bit installer for a 64-bit program: it runs where the program does,
; and under a 64-bit-only Wine.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef FILES
  !error "FILES is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "Tarnwick-Setup-${VERSION}.exe"
!endif

!define PRODUCT "Tarnwick"
!define PUBLISHER "Tarnwick 프로젝트"
!define VERB_TEXT "Tarnwick으로 줄이기"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick"
!define ASSOCIATIONS "Software\Classes\SystemFileAssociations"
!define FOLDER_VERB "Software\Classes\Directory\shell\Tarnwick"

!include "${FILES}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; Under the user's own programs folder: no administrator rights needed, and
; nothing another user of the machine sees.
InstallDir "$LOCALAPPDATA\Programs\Tarnwick"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1042 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1042 "FileDescription" "${PRODUCT} 설치 프로그램"
VIAddVersionKey /LANG=1042 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarnwick.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Tarnwick 실행"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Korean"

; ---------------------------------------------------------------- the verb
; "Tarnwick으로 줄이기" on one image type. Player: Explorer starts the program
; once with every selected file, instead of once per file (the default for
; more than 15 files is to offer no verb at all).
!macro VERB_ON_EXTENSION EXT
  WriteRegStr HKCU "${ASSOCIATIONS}\${EXT}\shell\Tarnwick" "" "${VERB_TEXT}"
  WriteRegStr HKCU "${ASSOCIATIONS}\${EXT}\shell\Tarnwick" "Icon" "$INSTDIR\tarnwick.exe,0"
  WriteRegStr HKCU "${ASSOCIATIONS}\${EXT}\shell\Tarnwick" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${ASSOCIATIONS}\${EXT}\shell\Tarnwick\command" "" '"$INSTDIR\tarnwick.exe" "%1"'
!macroend

; The parents go too when this program was all they held, as on a machine
; where nothing else added a verb for that type.
!macro VERB_OFF_EXTENSION EXT
  DeleteRegKey HKCU "${ASSOCIATIONS}\${EXT}\shell\Tarnwick"
  DeleteRegKey /ifempty HKCU "${ASSOCIATIONS}\${EXT}\shell"
  DeleteRegKey /ifempty HKCU "${ASSOCIATIONS}\${EXT}"
!macroend

; ---------------------------------------------------------------- install
Section "Tarnwick" SecProgram
  SectionIn RO
  SetShellVarContext current
  ; An older version here goes first, through its own uninstaller, so that a
  ; file this version no longer ships does not stay behind. The settings
  ; and logs under %APPDATA%\Tarnwick are not its to remove.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    DetailPrint "이전 버전을 제거하는 중..."
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}

  !insertmacro TARNWICK_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Tarnwick.lnk" "$INSTDIR\tarnwick.exe" "" "$INSTDIR\tarnwick.exe" 0
  CreateShortcut "$SENDTO\Tarnwick.lnk" "$INSTDIR\tarnwick.exe" "" "$INSTDIR\tarnwick.exe" 0

  !insertmacro TARNWICK_EACH_EXTENSION VERB_ON_EXTENSION
  WriteRegStr HKCU "${FOLDER_VERB}" "" "${VERB_TEXT}"
  WriteRegStr HKCU "${FOLDER_VERB}" "Icon" "$INSTDIR\tarnwick.exe,0"
  WriteRegStr HKCU "${FOLDER_VERB}" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${FOLDER_VERB}\command" "" '"$INSTDIR\tarnwick.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarnwick.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; Explorer reads the new verbs without a restart.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section /o "바탕 화면 바로 가기" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Tarnwick.lnk" "$INSTDIR\tarnwick.exe" "" "$INSTDIR\tarnwick.exe" 0
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP=" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == "1"
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------- uninstall
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Tarnwick.lnk"
  Delete "$SENDTO\Tarnwick.lnk"
  Delete "$DESKTOP\Tarnwick.lnk"

  !insertmacro TARNWICK_EACH_EXTENSION VERB_OFF_EXTENSION
  DeleteRegKey HKCU "${FOLDER_VERB}"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\Directory"
  DeleteRegKey /ifempty HKCU "${ASSOCIATIONS}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"

  ; Only the files this version installed: a folder the user chose may hold
  ; files of their own. %APPDATA%\Tarnwick (settings, logs) stays.
  !insertmacro TARNWICK_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
