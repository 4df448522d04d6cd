Attribute VB_Name = "QorvelRun"
' QorvelRun - worksheet functions over qorvel_run.dll for 64-bit Excel (VBA 7).
'
' Import this module (File > Import File...), put qorvel_run.dll beside the
' workbook (or in a folder on PATH), and type, for instance:
'   =QORVEL_INFO("C:\runs\flood.zzl")                  the run's header, name/value rows
'   =QORVEL_NODES("C:\runs\flood.zzl")                 node labels, one per row
'   =QORVEL_SERIES("C:\runs\flood.zzl", "BR12", "Stage")  hours and values
'   =QORVEL_ENVELOPE("C:\runs\flood.zzl", "Stage")     node, max, time_of_max, min, time_of_min
'   =QORVEL_STATISTICS("C:\runs\flood.zzl", "Stage", 31.5)  a row per node and variable:
'       extremes, mean, volumes, hours above 31.5, first hour above, events
' Each returns an array that spills into the cells below and beside it.
' Nodes go by label and variables by name, whatever their letter case and
' trailing blanks (a combined run's labels are its node numbers). Times are
' hours from the start of the run. A run still being written is looked at
' again on every recalculation, so new saved steps appear (F9).
'
' A failure shows in the cell as the text "#QORVEL: <what went wrong>",
' naming the file, the step or the name asked for, never as #VALUE!.
'
' Each run is opened once per workbook session however many formulas use it,
' and closed when the workbook closes (Auto_Close below; a workbook with its
' own Auto_Close calls QorvelCloseAll from it instead). Resetting the VBA
' project forgets the open runs without closing them until Excel exits.
' (The file's lines end in CR LF, the only line end the VBA editor imports.)
Option Explicit

' Status values of qorvel_run.h.
Private Const QORVEL_RUN_OK As Long = 0
Private Const QORVEL_RUN_REPLACED As Long = 13
Private Const QORVEL_RUN_THRESHOLDS_NONE As Long = 0
Private Const QORVEL_RUN_THRESHOLDS_PER_VARIABLE As Long = 1
Private Const QORVEL_RUN_STAT_COUNT As Long = 12
Private Const QORVEL_ERROR As Long = vbObjectError + 7200
Private Const MESSAGE_SIZE As Long = 1024
Private Const TEXT_SIZE As Long = 1024
Private Const CP_UTF8 As Long = 65001

' qorvel_run_error: 1048 bytes.
Private Type QorvelRunError
    Status As Long
    File As Long
    SavedStep As LongLong
    Record As LongLong
    Message(0 To 1023) As Byte
End Type

' qorvel_run_info: 72 bytes.
Private Type QorvelRunInfo
    Layout As Long
    NodeCount As Long
    VariableCount As Long
    LabelLength As Long
    TimeStep As Single
    SaveInterval As Single
    StepsPerSave As Long
    FirstStep As Long
    LastStep As Long
    Generation As Long
    AnnouncedStepCount As LongLong
    StepCount As LongLong
    HeaderFileBytes As LongLong
    ResultsFileBytes As LongLong
End Type

' qorvel_run_selection: 48 bytes. Nodes and Variables hold the addresses
' (VarPtr) of the first elements of Long arrays, or 0 for all of them.
Private Type QorvelRunSelection
    Nodes As LongPtr
    NodeCount As Long
    VariableCount As Long
    Variables As LongPtr
    FirstStep As LongLong
    StepCount As LongLong
    StepStride As LongLong
End Type

' --- qorvel_run.dll ----------------------------------------------------------

Private Declare PtrSafe Function qorvel_run_open Lib "qorvel_run.dll" ( _
    ByRef Path As Byte, ByRef Run As LongPtr, ByRef Error As QorvelRunError) As Long
Private Declare PtrSafe Sub qorvel_run_close Lib "qorvel_run.dll" (ByVal Run As LongPtr)
Private Declare PtrSafe Function qorvel_run_describe Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef Info As QorvelRunInfo) As Long
Private Declare PtrSafe Function qorvel_run_title Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef Buffer As Byte, ByVal BufferSize As LongPtr, _
    ByRef Length As LongPtr) As Long
Private Declare PtrSafe Function qorvel_run_node_label Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByVal Node As Long, ByRef Buffer As Byte, _
    ByVal BufferSize As LongPtr, ByRef Length As LongPtr) As Long
Private Declare PtrSafe Function qorvel_run_variable_name Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByVal Variable As Long, ByRef Buffer As Byte, _
    ByVal BufferSize As LongPtr, ByRef Length As LongPtr) As Long
Private Declare PtrSafe Function qorvel_run_path Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByVal File As Long, ByRef Buffer As Byte, _
    ByVal BufferSize As LongPtr, ByRef Length As LongPtr) As Long
Private Declare PtrSafe Function qorvel_run_step_times Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByVal FirstStep As LongLong, ByVal StepCount As LongLong, _
    ByRef Seconds As Double) As Long
Private Declare PtrSafe Function qorvel_run_read Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef Selection As QorvelRunSelection, ByRef Values As Single, _
    ByVal ValueCapacity As LongPtr, ByRef Error As QorvelRunError) As Long
Private Declare PtrSafe Function qorvel_run_envelope Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef Selection As QorvelRunSelection, ByRef Maxima As Single, _
    ByRef MaxSteps As LongLong, ByRef Minima As Single, ByRef MinSteps As LongLong, _
    ByRef Error As QorvelRunError) As Long
Private Declare PtrSafe Function qorvel_run_statistics Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef Selection As QorvelRunSelection, ByVal ThresholdKind As Long, _
    ByRef Thresholds As Double, ByVal SeparationSeconds As Double, ByRef Statistics As Double, _
    ByVal StatisticsCapacity As LongPtr, ByRef Error As QorvelRunError) As Long
Private Declare PtrSafe Function qorvel_run_refresh Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef StepCount As LongLong, ByRef Error As QorvelRunError) As Long
Private Declare PtrSafe Function qorvel_run_last_error Lib "qorvel_run.dll" ( _
    ByVal Run As LongPtr, ByRef Error As QorvelRunError) As Long

' --- Windows -------------------------------------------------------------------

Private Declare PtrSafe Function LoadLibraryW Lib "kernel32" (ByVal FileName As LongPtr) As LongPtr
Private Declare PtrSafe Function WideCharToMultiByte Lib "kernel32" ( _
    ByVal CodePage As Long, ByVal Flags As Long, ByVal WideText As LongPtr, _
    ByVal WideLength As Long, ByVal Bytes As LongPtr, ByVal ByteCount As Long, _
    ByVal DefaultChar As LongPtr, ByVal UsedDefaultChar As LongPtr) As Long
Private Declare PtrSafe Function MultiByteToWideChar Lib "kernel32" ( _
    ByVal CodePage As Long, ByVal Flags As Long, ByVal Bytes As LongPtr, _
    ByVal ByteCount As Long, ByVal WideText As LongPtr, ByVal WideLength As Long) As Long

' A double's bits, to make the NaN that stands for "no threshold".
Private Type DoubleValue
    Value As Double
End Type
Private Type DoubleBits
    Bits As LongLong
End Type

' Open runs of this workbook session: handle (LongPtr) by path, any letter case.
Private OpenRuns As Collection

' --- worksheet functions -------------------------------------------------------

' One series: a heading row ("hours", "<variable> at <node>"), then the
' hours and value of every saved step in the file.
Public Function QORVEL_SERIES(ByVal Path As String, ByVal Node As Variant, _
                              ByVal Variable As Variant) As Variant
    On Error GoTo Failed
    Dim Run As LongPtr, Info As QorvelRunInfo, J As Long, V As Long
    Dim Selection As QorvelRunSelection, Failure As QorvelRunError
    Dim Values() As Single, Seconds() As Double, Result() As Variant, S As Long
    Run = RunOf(Path)
    Info = InfoOf(Run)
    J = NodeOf(Run, Info, Path, Node)
    V = VariableOf(Run, Info, Path, Variable)
    ReDim Result(0 To Info.StepCount, 1 To 2)
    Result(0, 1) = "hours"
    Result(0, 2) = VariableName(Run, V) & " at " & NodeLabel(Run, J)
    If Info.StepCount > 0 Then
        ReDim Values(0 To Info.StepCount - 1)
        ReDim Seconds(0 To Info.StepCount - 1)
        Selection.Nodes = VarPtr(J)
        Selection.NodeCount = 1
        Selection.Variables = VarPtr(V)
        Selection.VariableCount = 1
        Selection.StepCount = Info.StepCount
        Selection.StepStride = 1
        If qorvel_run_read(Run, Selection, Values(0), Info.StepCount, Failure) <> QORVEL_RUN_OK Then
            RaiseLastError Run
        End If
        StepSeconds Run, 0, Info.StepCount, Seconds
        For S = 1 To Info.StepCount
            Result(S, 1) = Seconds(S - 1) / 3600#
            Result(S, 2) = Values(S - 1)
        Next S
    End If
    QORVEL_SERIES = Result
    Exit Function
Failed:
    QORVEL_SERIES = ErrorCell(Err.Description)
End Function

' The peak table of one variable: a heading row (node, max, time_of_max,
' min, time_of_min), then a row per node over every saved step in the file.
' Times are hours; a series with no value has empty cells.
Public Function QORVEL_ENVELOPE(ByVal Path As String, ByVal Variable As Variant) As Variant
    On Error GoTo Failed
    Dim Run As LongPtr, Info As QorvelRunInfo, V As Long, J As Long
    Dim Selection As QorvelRunSelection, Failure As QorvelRunError
    Dim Maxima() As Single, Minima() As Single, MaxSteps() As LongLong, MinSteps() As LongLong
    Dim Result() As Variant
    Run = RunOf(Path)
    Info = InfoOf(Run)
    V = VariableOf(Run, Info, Path, Variable)
    ReDim Maxima(0 To Info.NodeCount - 1)
    ReDim Minima(0 To Info.NodeCount - 1)
    ReDim MaxSteps(0 To Info.NodeCount - 1)
    ReDim MinSteps(0 To Info.NodeCount - 1)
    Selection.Variables = VarPtr(V)
    Selection.VariableCount = 1
    Selection.StepCount = Info.StepCount
    Selection.StepStride = 1
    If qorvel_run_envelope(Run, Selection, Maxima(0), MaxSteps(0), Minima(0), MinSteps(0), _
                           Failure) <> QORVEL_RUN_OK Then
        RaiseLastError Run
    End If
    ReDim Result(0 To Info.NodeCount, 1 To 5)
    Result(0, 1) = "node": Result(0, 2) = "max": Result(0, 3) = "time_of_max"
    Result(0, 4) = "min": Result(0, 5) = "time_of_min"
    For J = 0 To Info.NodeCount - 1
        Result(J + 1, 1) = NodeLabel(Run, J)
        Result(J + 1, 2) = "": Result(J + 1, 3) = ""
        Result(J + 1, 4) = "": Result(J + 1, 5) = ""
        If MaxSteps(J) >= 0 Then
            Result(J + 1, 2) = Maxima(J)
            Result(J + 1, 3) = HoursOfStep(Run, MaxSteps(J))
        End If
        If MinSteps(J) >= 0 Then
            Result(J + 1, 4) = Minima(J)
            Result(J + 1, 5) = HoursOfStep(Run, MinSteps(J))
        End If
    Next J
    QORVEL_ENVELOPE = Result
    Exit Function
Failed:
    QORVEL_ENVELOPE = ErrorCell(Err.Description)
End Function

' The statistics table: a heading row, then a row per node and variable
' over every saved step in the file. Variables is a name, or a range or
' array of names. Above (optional) is one threshold for all of them or one
' per variable; an empty cell (or none) means no threshold. Spans above
' closer than SeparationHours (optional, default 0) are one event. The
' series is linear between its saved steps and an interval that touches a
' NaN counts nothing; these are statistics of the saved steps, so a peak
' between two is not seen. Times, the hours covered and the hours above are
' hours; volumes are the value's unit x seconds (m3/s gives m3). A
' statistic that has no value is an empty cell, never a zero.
Public Function QORVEL_STATISTICS(ByVal Path As String, ByVal Variables As Variant, _
                                  Optional ByVal Above As Variant, _
                                  Optional ByVal SeparationHours As Variant) As Variant
    On Error GoTo Failed
    Dim Run As LongPtr, Info As QorvelRunInfo, Names As Variant, Levels As Variant
    Dim Chosen() As Long, Thresholds() As Double, HasThreshold() As Boolean, Statistics() As Double
    Dim Selection As QorvelRunSelection, Failure As QorvelRunError, Separation As Double, Kind As Long
    Dim Result() As Variant, Count As Long, K As Long, J As Long, Row As Long, At As Long, Level As Variant
    Dim Headings As Variant, C As Long
    Run = RunOf(Path)
    Info = InfoOf(Run)
    Names = ListOf(Variables)
    Count = UBound(Names) + 1
    ReDim Chosen(0 To Count - 1)
    ReDim Thresholds(0 To Count - 1)
    ReDim HasThreshold(0 To Count - 1)
    For K = 0 To Count - 1
        Chosen(K) = VariableOf(Run, Info, Path, Names(K))
        Thresholds(K) = NotANumber()
    Next K
    Kind = QORVEL_RUN_THRESHOLDS_NONE
    If Not IsMissing(Above) Then
        Levels = ListOf(Above)
        If UBound(Levels) <> 0 And UBound(Levels) <> Count - 1 Then Err.Raise QORVEL_ERROR, , _
            "give one threshold, or one per variable (" & Count & "), not " & (UBound(Levels) + 1)
        For K = 0 To Count - 1
            Level = Levels(IIf(UBound(Levels) = 0, 0, K))
            If Not IsEmpty(Level) Then
                If Not IsNumeric(Level) Then Err.Raise QORVEL_ERROR, , _
                    "the threshold '" & CStr(Level) & "' is not a number"
                Thresholds(K) = CDbl(Level)
                HasThreshold(K) = True
                Kind = QORVEL_RUN_THRESHOLDS_PER_VARIABLE
            End If
        Next K
    End If
    If Not IsMissing(SeparationHours) Then
        If Not IsEmpty(SeparationHours) Then Separation = 3600# * CDbl(SeparationHours)
    End If
    ReDim Statistics(0 To CLng(Info.NodeCount) * Count * QORVEL_RUN_STAT_COUNT - 1)
    Selection.Variables = VarPtr(Chosen(0))
    Selection.VariableCount = Count
    Selection.StepCount = Info.StepCount
    Selection.StepStride = 1
    If qorvel_run_statistics(Run, Selection, Kind, Thresholds(0), Separation, Statistics(0), _
                             CLng(Info.NodeCount) * Count * QORVEL_RUN_STAT_COUNT, Failure) <> QORVEL_RUN_OK Then
        RaiseLastError Run
    End If
    Headings = Array("node", "variable", "max", "time_of_max", "min", "time_of_min", "mean", "volume", _
                     "volume_positive", "volume_negative", "covered (h)", "duration_above (h)", _
                     "first_above (h)", "events")
    ReDim Result(0 To CLng(Info.NodeCount) * Count, 1 To 14)
    For C = 1 To 14
        Result(0, C) = Headings(C - 1)
    Next C
    For J = 0 To Info.NodeCount - 1
        For K = 0 To Count - 1
            Row = J * Count + K + 1
            At = (Row - 1) * QORVEL_RUN_STAT_COUNT
            Result(Row, 1) = NodeLabel(Run, J)
            Result(Row, 2) = VariableName(Run, Chosen(K))
            For C = 3 To 14
                Result(Row, C) = ""
            Next C
            ' A series with no value has its maximum at step -1 and NaN elsewhere.
            If Statistics(At + 1) >= 0 Then
                Result(Row, 3) = Statistics(At)
                Result(Row, 4) = HoursOfStep(Run, CLngLng(Statistics(At + 1)))
                Result(Row, 5) = Statistics(At + 2)
                Result(Row, 6) = HoursOfStep(Run, CLngLng(Statistics(At + 3)))
                If Statistics(At + 8) > 0 Then Result(Row, 7) = Statistics(At + 4)
                Result(Row, 8) = Statistics(At + 5)
                Result(Row, 9) = Statistics(At + 6)
                Result(Row, 10) = Statistics(At + 7)
                Result(Row, 11) = Statistics(At + 8) / 3600#
                If HasThreshold(K) Then
                    Result(Row, 12) = Statistics(At + 9) / 3600#
                    If Statistics(At + 11) > 0 Then Result(Row, 13) = Statistics(At + 10) / 3600#
                    Result(Row, 14) = Statistics(At + 11)
                End If
            End If
        Next K
    Next J
    QORVEL_STATISTICS = Result
    Exit Function
Failed:
    QORVEL_STATISTICS = ErrorCell(Err.Description)
End Function

' The node labels, one per row, in file order.
Public Function QORVEL_NODES(ByVal Path As String) As Variant
    On Error GoTo Failed
    Dim Run As LongPtr, Info As QorvelRunInfo, J As Long, Result() As Variant
    Run = RunOf(Path)
    Info = InfoOf(Run)
    ReDim Result(1 To Info.NodeCount, 1 To 1)
    For J = 1 To Info.NodeCount
        Result(J, 1) = NodeLabel(Run, J - 1)
    Next J
    QORVEL_NODES = Result
    Exit Function
Failed:
    QORVEL_NODES = ErrorCell(Err.Description)
End Function

' The run's header and the state of its files, as name/value rows.
Public Function QORVEL_INFO(ByVal Path As String) As Variant
    On Error GoTo Failed
    Dim Run As LongPtr, Info As QorvelRunInfo, Result(1 To 14, 1 To 2) As Variant
    Dim Buffer(0 To TEXT_SIZE - 1) As Byte, Length As LongPtr, V As Long, Names As String
    Run = RunOf(Path)
    Info = InfoOf(Run)
    qorvel_run_title Run, Buffer(0), TEXT_SIZE, Length
    Result(1, 1) = "title": Result(1, 2) = TextOf(Buffer, Length)
    Result(2, 1) = "layout": Result(2, 2) = IIf(Info.Layout = 1, "classic", "combined")
    Result(3, 1) = "nodes": Result(3, 2) = Info.NodeCount
    For V = 0 To Info.VariableCount - 1
        Names = Names & IIf(V > 0, ", ", "") & VariableName(Run, V)
    Next V
    Result(4, 1) = "variables": Result(4, 2) = Names
    Result(5, 1) = "time step (s)": Result(5, 2) = Info.TimeStep
    Result(6, 1) = "save interval (s)": Result(6, 2) = Info.SaveInterval
    Result(7, 1) = "first step": Result(7, 2) = Info.FirstStep
    Result(8, 1) = "last step": Result(8, 2) = Info.LastStep
    Result(9, 1) = "saved steps in the file": Result(9, 2) = Info.StepCount
    Result(10, 1) = "saved steps announced": Result(10, 2) = Info.AnnouncedStepCount
    Result(11, 1) = "hours saved": Result(11, 2) = ""
    If Info.StepCount > 0 Then Result(11, 2) = HoursOfStep(Run, Info.StepCount - 1)
    Result(12, 1) = "reopened": Result(12, 2) = Info.Generation
    qorvel_run_path Run, 1, Buffer(0), TEXT_SIZE, Length
    Result(13, 1) = "header file": Result(13, 2) = TextOf(Buffer, Length)
    qorvel_run_path Run, 2, Buffer(0), TEXT_SIZE, Length
    Result(14, 1) = "results file": Result(14, 2) = TextOf(Buffer, Length)
    QORVEL_INFO = Result
    Exit Function
Failed:
    QORVEL_INFO = ErrorCell(Err.Description)
End Function

' Closes every run this workbook opened.
Public Sub QorvelCloseAll()
    Dim Handle As Variant
    If OpenRuns Is Nothing Then Exit Sub
    For Each Handle In OpenRuns
        qorvel_run_close CLngPtr(Handle)
    Next Handle
    Set OpenRuns = Nothing
End Sub

' Excel runs this when the workbook closes.
Public Sub Auto_Close()
    QorvelCloseAll
End Sub

' --- inside --------------------------------------------------------------------

' What a cell shows for a failure.
Private Function ErrorCell(ByVal Message As String) As String
    ErrorCell = "#QORVEL: " & Message
End Function

' The open run of Path, opened on first use and looked at again on every
' later use, so that saved steps written since become readable. A file
' replaced by another run is opened afresh.
Private Function RunOf(ByVal Path As String) As LongPtr
    Dim Run As LongPtr, Failure As QorvelRunError, Steps As LongLong, Path8() As Byte
    UseLibrary
    If OpenRuns Is Nothing Then Set OpenRuns = New Collection
    On Error Resume Next
    Run = OpenRuns(Path)
    On Error GoTo 0
    If Run <> 0 Then
        If qorvel_run_refresh(Run, Steps, Failure) = QORVEL_RUN_OK Then
            RunOf = Run
            Exit Function
        End If
        qorvel_run_close Run
        OpenRuns.Remove Path
        If Failure.Status <> QORVEL_RUN_REPLACED Then Err.Raise QORVEL_ERROR, , MessageOf(Failure)
    End If
    Path8 = Utf8Of(Path)
    If qorvel_run_open(Path8(0), Run, Failure) <> QORVEL_RUN_OK Then
        Err.Raise QORVEL_ERROR, , MessageOf(Failure)
    End If
    OpenRuns.Add Run, Path
    RunOf = Run
End Function

' The items of a cell, a range or an array, from 0 (a range row by row).
Private Function ListOf(ByVal Items As Variant) As Variant
    Dim Out() As Variant, Item As Variant, N As Long
    If IsObject(Items) Then Items = Items.Value
    If Not IsArray(Items) Then
        ListOf = Array(Items)
        Exit Function
    End If
    For Each Item In Items
        ReDim Preserve Out(0 To N)
        Out(N) = Item
        N = N + 1
    Next Item
    If N = 0 Then Err.Raise QORVEL_ERROR, , "no variable given"
    ListOf = Out
End Function

' A quiet NaN, which VBA has no literal for.
Private Function NotANumber() As Double
    Dim Bits As DoubleBits, Value As DoubleValue
    Bits.Bits = &H7FF8000000000000^
    LSet Value = Bits
    NotANumber = Value.Value
End Function

Private Function InfoOf(ByVal Run As LongPtr) As QorvelRunInfo
    If qorvel_run_describe(Run, InfoOf) <> QORVEL_RUN_OK Then RaiseLastError Run
End Function

' The node (from 0) whose label matches Wanted, whatever its letter case and
' trailing blanks; a number stands for its text (combined runs' labels).
Private Function NodeOf(ByVal Run As LongPtr, Info As QorvelRunInfo, ByVal Path As String, _
                        ByVal Wanted As Variant) As Long
    Dim J As Long, Found As Long, Key As String
    Key = UCase$(RTrim$(CStr(Wanted)))
    NodeOf = -1
    For J = 0 To Info.NodeCount - 1
        If UCase$(RTrim$(NodeLabel(Run, J))) = Key Then
            Found = Found + 1
            If Found = 1 Then NodeOf = J
        End If
    Next J
    If Found = 0 Then Err.Raise QORVEL_ERROR, , "no node is called '" & CStr(Wanted) & "' in " & _
        Path & " (it has " & Info.NodeCount & " nodes)"
    If Found > 1 Then Err.Raise QORVEL_ERROR, , Found & " nodes are called '" & CStr(Wanted) & _
        "' in " & Path
End Function

Private Function VariableOf(ByVal Run As LongPtr, Info As QorvelRunInfo, ByVal Path As String, _
                            ByVal Wanted As Variant) As Long
    Dim V As Long, Found As Long, Key As String, Names As String
    Key = UCase$(RTrim$(CStr(Wanted)))
    VariableOf = -1
    For V = 0 To Info.VariableCount - 1
        Names = Names & IIf(V > 0, ", ", "") & VariableName(Run, V)
        If UCase$(RTrim$(VariableName(Run, V))) = Key Then
            Found = Found + 1
            If Found = 1 Then VariableOf = V
        End If
    Next V
    If Found = 0 Then Err.Raise QORVEL_ERROR, , "no variable is called '" & CStr(Wanted) & "' in " & _
        Path & " (it has " & Names & ")"
    If Found > 1 Then Err.Raise QORVEL_ERROR, , Found & " variables are called '" & CStr(Wanted) & _
        "' in " & Path
End Function

Private Function NodeLabel(ByVal Run As LongPtr, ByVal Node As Long) As String
    Dim Buffer(0 To TEXT_SIZE - 1) As Byte, Length As LongPtr
    If qorvel_run_node_label(Run, Node, Buffer(0), TEXT_SIZE, Length) <> QORVEL_RUN_OK Then RaiseLastError Run
    NodeLabel = TextOf(Buffer, Length)
End Function

Private Function VariableName(ByVal Run As LongPtr, ByVal Variable As Long) As String
    Dim Buffer(0 To TEXT_SIZE - 1) As Byte, Length As LongPtr
    If qorvel_run_variable_name(Run, Variable, Buffer(0), TEXT_SIZE, Length) <> QORVEL_RUN_OK Then
        RaiseLastError Run
    End If
    VariableName = TextOf(Buffer, Length)
End Function

Private Sub StepSeconds(ByVal Run As LongPtr, ByVal FirstStep As LongLong, ByVal StepCount As LongLong, _
                        Seconds() As Double)
    If qorvel_run_step_times(Run, FirstStep, StepCount, Seconds(0)) <> QORVEL_RUN_OK Then RaiseLastError Run
End Sub

Private Function HoursOfStep(ByVal Run As LongPtr, ByVal SavedStep As LongLong) As Double
    Dim Seconds(0 To 0) As Double
    StepSeconds Run, SavedStep, 1, Seconds
    HoursOfStep = Seconds(0) / 3600#
End Function

' Raises the latest failure on Run, in the library's words.
Private Sub RaiseLastError(ByVal Run As LongPtr)
    Dim Failure As QorvelRunError
    qorvel_run_last_error Run, Failure
    Err.Raise QORVEL_ERROR, , MessageOf(Failure)
End Sub

Private Function MessageOf(Failure As QorvelRunError) As String
    Dim Length As Long
    Do While Length < MESSAGE_SIZE
        If Failure.Message(Length) = 0 Then Exit Do
        Length = Length + 1
    Loop
    If Length = 0 Then
        MessageOf = "qorvel_run.dll failed with status " & Failure.Status
    Else
        MessageOf = Utf8Text(VarPtr(Failure.Message(0)), Length)
    End If
End Function

' A text getter's answer: Length bytes of UTF-8, cut to what the buffer held.
Private Function TextOf(Buffer() As Byte, ByVal Length As LongPtr) As String
    If Length > UBound(Buffer) Then Length = UBound(Buffer)
    TextOf = Utf8Text(VarPtr(Buffer(0)), CLng(Length))
End Function

Private Function Utf8Text(ByVal Bytes As LongPtr, ByVal ByteCount As Long) As String
    Dim Count As Long
    If ByteCount <= 0 Then Exit Function
    Count = MultiByteToWideChar(CP_UTF8, 0, Bytes, ByteCount, 0, 0)
    Utf8Text = String$(Count, vbNullChar)
    MultiByteToWideChar CP_UTF8, 0, Bytes, ByteCount, StrPtr(Utf8Text), Count
End Function

' Text as NUL-terminated UTF-8, the library's paths.
Private Function Utf8Of(ByVal Text As String) As Byte()
    Dim Bytes() As Byte, Count As Long
    Count = WideCharToMultiByte(CP_UTF8, 0, StrPtr(Text), Len(Text), 0, 0, 0, 0)
    ReDim Bytes(0 To Count)
    If Count > 0 Then WideCharToMultiByte CP_UTF8, 0, StrPtr(Text), Len(Text), VarPtr(Bytes(0)), Count, 0, 0
    Utf8Of = Bytes
End Function

' Loads qorvel_run.dll from the workbook's folder when it is there, so the
' declarations find it whatever Excel's current folder; else Windows looks
' for it on PATH.
Private Sub UseLibrary()
    Static Loaded As Boolean
    Dim Candidate As String
    If Loaded Then Exit Sub
    Candidate = ThisWorkbook.Path & "\qorvel_run.dll"
    If Len(Dir$(Candidate)) > 0 Then LoadLibraryW StrPtr(Candidate)
    Loaded = True
End Sub
