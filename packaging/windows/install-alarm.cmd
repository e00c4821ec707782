@echo off
rem Puts the alarm sound where boardmon.exe plays it, c:\tmp\klaxon-short.wav, unless a file of
rem that name is already there: an alarm of your own is never replaced.
rem (No "||" below: some command interpreters run its right side after a success too.)
setlocal
set "alarm=c:\tmp\klaxon-short.wav"
if exist "%alarm%" (
    echo %alarm% is already there; it is left as it is.
    exit /b 0
)
if not exist "c:\tmp\" mkdir "c:\tmp"
if not exist "c:\tmp\" (
    echo Could not make the folder c:\tmp. 1>&2
    exit /b 1
)
copy /b "%~dp0klaxon-short.wav" "%alarm%" >nul
if errorlevel 1 (
    echo Could not copy the alarm to %alarm%. 1>&2
    exit /b 1
)
echo The alarm is now %alarm%.
exit /b 0
