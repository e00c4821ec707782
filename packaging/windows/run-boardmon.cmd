@echo off
rem Runs boardmon.exe unattended: it takes its two answers from a file, appends its trace to a
rem log, and is started again whenever it ends. boardmon ends with exit status 0 after a failure
rem too (217 after an error it cannot handle), so this script restarts it whatever the status.
rem Stop it with Ctrl-C, then answer Y to "Terminate batch job (Y/N)?".
rem
rem Settings; each one set in the environment before this script starts wins:
rem   BOARDMON_ANSWERS  the answers: the board's address on the first line, its port on the
rem                     second (an empty line takes boardmon's default). Default: answers.txt
rem                     beside this script.
rem   BOARDMON_LOG      the log that every run's trace is appended to. Default: boardmon.log
rem                     beside this script.
rem   BOARDMON_PAUSE    seconds to wait before starting boardmon again. Default: 5.
rem   BOARDMON_RUNS     how many runs before the script ends by itself; 0 (the default): no end.
setlocal
if not defined BOARDMON_ANSWERS set "BOARDMON_ANSWERS=%~dp0answers.txt"
if not defined BOARDMON_LOG set "BOARDMON_LOG=%~dp0boardmon.log"
if not defined BOARDMON_PAUSE set "BOARDMON_PAUSE=5"
if not defined BOARDMON_RUNS set "BOARDMON_RUNS=0"
rem Each number must read back as it was written: "5s" or "five" would otherwise count as 5 or 0.
set "delay="
set /a "delay=BOARDMON_PAUSE" 2>nul
if not "%delay%"=="%BOARDMON_PAUSE%" (
    echo run-boardmon: BOARDMON_PAUSE: "%BOARDMON_PAUSE%" is not a whole number of seconds 1>&2
    exit /b 1
)
set "runs="
set /a "runs=BOARDMON_RUNS" 2>nul
if not "%runs%"=="%BOARDMON_RUNS%" (
    echo run-boardmon: BOARDMON_RUNS: "%BOARDMON_RUNS%" is not a whole number 1>&2
    exit /b 1
)
if not exist "%BOARDMON_ANSWERS%" (
    echo run-boardmon: BOARDMON_ANSWERS: there is no file "%BOARDMON_ANSWERS%" 1>&2
    exit /b 1
)
if not exist "%BOARDMON_LOG%" type nul >>"%BOARDMON_LOG%"
if not exist "%BOARDMON_LOG%" (
    echo run-boardmon: BOARDMON_LOG: cannot make "%BOARDMON_LOG%" 1>&2
    exit /b 1
)
echo run-boardmon: answers from "%BOARDMON_ANSWERS%", trace appended to "%BOARDMON_LOG%"
set "run=0"

:again
set /a run+=1
rem The redirection comes first: a line ending in a digit before ">>" would redirect that handle.
>>"%BOARDMON_LOG%" echo ==== run %run%: boardmon started %DATE% %TIME%
"%~dp0boardmon.exe" <"%BOARDMON_ANSWERS%" >>"%BOARDMON_LOG%"
set status=%ERRORLEVEL%
rem A run cut short (Ctrl-C, a closed window) may leave its last line without a line end.
>>"%BOARDMON_LOG%" echo.
>>"%BOARDMON_LOG%" echo ==== run %run%: boardmon ended %DATE% %TIME%, exit status %status%
echo run-boardmon: run %run% ended with exit status %status%
if %runs% gtr 0 if %run% geq %runs% goto done
if %delay% leq 0 goto again
rem Each ping after the first waits a second; unlike timeout, ping needs no console input.
set /a "pings=delay+1"
ping -n %pings% 127.0.0.1 >nul
goto again

:done
endlocal
exit /b 0
