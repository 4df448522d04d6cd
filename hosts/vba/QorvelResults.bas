Attribute VB_Name = "QorvelResults"
' QorvelResults - qorvel_results.dll for 64-bit Excel (VBA 7).
'
' Import this module (File > Import File...), put qorvel_results.dll beside
' the workbook, and:
'   =QrHeader("C:\runs\flood.zzl")             header as name/value rows
'   =QrLabels("C:\runs\flood.zzl")             node labels, one per row
'   =QrSeries("C:\runs\flood.zzl", "C:\runs\flood.zzn", 2, 1)
'                                              saved step, hours, value rows
' or run the macro QrFillSeriesSheet (see below).
' (The file's lines end in CR LF, the only line end the VBA editor imports.)
'
' Every routine takes every argument by reference. Text is fixed-width and
' has no terminator: a file name 255 characters, a title 128, a variable
' name 32, a label 12. Single texts travel as one-member types holding a
' fixed-length string of that width (VBA passes the ANSI copy of the member
' and copies it back); lists of names or labels travel as Byte arrays of
' width x count bytes. A flag is a Long: 0 for false, -1 (True) for true.
' Arrays are filled first index fastest, as VBA stores them.
'
' Failures come back as a non-zero status; the library then writes
' qorvel_errorlog.txt into the current folder (CurDir). The helpers raise
' a VBA error naming the status.
Option Explicit

Public Const QR_FILE_NAME_WIDTH As Long = 255
Public Const QR_TITLE_WIDTH As Long = 128
Public Const QR_NAME_WIDTH As Long = 32
Public Const QR_LABEL_WIDTH As Long = 12
Public Const QR_ERROR As Long = vbObjectError + 7100

Public Type QrFileName
    Text As String * 255
End Type

Public Type QrTitle
    Text As String * 128
End Type

Public Type QrChar
    Text As String * 1
End Type

' --- the eleven routines -----------------------------------------------------

Public Declare PtrSafe Sub PROCESS_ZZL Lib "qorvel_results.dll" ( _
    ByRef FileName As QrFileName, ByRef Title As QrTitle, ByRef NodeCount As Long, _
    ByRef LabelLength As Long, ByRef TimeStep As Single, ByRef FirstStep As Long, _
    ByRef LastStep As Long, ByRef SaveInterval As Single, ByRef Combined As Long, _
    ByRef VariableCount As Long, ByRef ExtraWords As Long, ByRef Status As Long)

' Names: VariableCount x 32 bytes.
Public Declare PtrSafe Sub PROCESS_VARS Lib "qorvel_results.dll" ( _
    ByRef FileName As QrFileName, ByRef VariableCount As Long, ByRef Names As Byte, _
    ByRef Combined As Long, ByRef Status As Long)

' Labels: NodeCount x 12 bytes.
Public Declare PtrSafe Sub PROCESS_LABELS Lib "qorvel_results.dll" ( _
    ByRef FileName As QrFileName, ByRef NodeCount As Long, ByRef Labels As Byte, _
    ByRef LabelLength As Long, ByRef Status As Long)

Public Declare PtrSafe Sub PREPROCESS_ZZN Lib "qorvel_results.dll" ( _
    ByRef WindowTimes As Single, ByRef WindowSteps As Long, ByRef TimeStep As Single, _
    ByRef FirstStep As Long, ByRef LastStep As Long, ByRef SaveInterval As Single, _
    ByRef WindowIndices As Long)

Public Declare PtrSafe Sub PROCESS_ZZN Lib "qorvel_results.dll" ( _
    ByRef FileName As QrFileName, ByRef SelectedNode As Long, ByRef NodeCount As Long, _
    ByRef Combined As Long, ByRef VariableCount As Long, ByRef WindowSpan As Long, _
    ByRef StepStride As Long, ByRef Values As Single, ByRef Maxima As Single, _
    ByRef Minima As Single, ByRef MaxSlot As Long, ByRef MinSlot As Long, _
    ByRef Status As Long, ByRef WindowIndices As Long)

Public Declare PtrSafe Sub DUMMY_STRING Lib "qorvel_results.dll" ( _
    ByRef FileName As QrFileName, ByRef Title As QrTitle, ByRef NodeCount As Long, _
    ByRef LabelLength As Long, ByRef TimeStep As Single, ByRef FirstStep As Long, _
    ByRef LastStep As Long, ByRef SaveInterval As Single, ByRef Combined As Long, _
    ByRef VariableCount As Long, ByRef ExtraWords As Long, ByRef Status As Long)

Public Declare PtrSafe Sub DUMMY_INTEGER Lib "qorvel_results.dll" (ByRef Value As Long)
Public Declare PtrSafe Sub DUMMY_REAL Lib "qorvel_results.dll" (ByRef Value As Single)
Public Declare PtrSafe Sub DUMMY_LOGICAL Lib "qorvel_results.dll" (ByRef Value As Long)
Public Declare PtrSafe Sub DUMMY_CHAR Lib "qorvel_results.dll" (ByRef Text As QrChar)
' Array: a Long array (1 To 2, 1 To 2), passed as its first element.
Public Declare PtrSafe Sub DUMMY_ARRAY Lib "qorvel_results.dll" (ByRef Values As Long)

' Loading the DLL by its full path first lets the declarations above find
' it whatever Excel's current folder is.
Private Declare PtrSafe Function LoadLibraryW Lib "kernel32" (ByVal FileName As LongPtr) As LongPtr

' --- helpers -----------------------------------------------------------------

' Loads qorvel_results.dll from Folder (default: the workbook's folder).
' The helpers below call it; calling it again does nothing.
Public Sub QrUseLibrary(Optional ByVal Folder As String = "")
    Static Loaded As Boolean
    If Loaded Then Exit Sub
    If Folder = "" Then Folder = ThisWorkbook.Path
    If LoadLibraryW(StrPtr(Folder & "\qorvel_results.dll")) = 0 Then
        Err.Raise QR_ERROR, "QrUseLibrary", "cannot load " & Folder & "\qorvel_results.dll"
    End If
    Loaded = True
End Sub

Private Function FileNameOf(ByVal Path As String) As QrFileName
    If Len(Path) > QR_FILE_NAME_WIDTH Then
        Err.Raise QR_ERROR, "QorvelResults", "a file name is at most 255 characters: " & Path
    End If
    FileNameOf.Text = Path          ' a fixed-length string pads with blanks
End Function

Private Sub Check(ByVal Status As Long, ByVal Routine As String, ByVal Path As String)
    If Status <> 0 Then
        Err.Raise QR_ERROR, Routine, Routine & " failed on " & Path & " with status " & Status & _
            " (see " & CurDir$ & "\qorvel_errorlog.txt)"
    End If
End Sub

' Slot I (from 1) of Width bytes in Buffer, trailing blanks and NULs removed.
Private Function SlotText(Buffer() As Byte, ByVal I As Long, ByVal Width As Long) As String
    Dim Text As String, K As Long, Code As Long
    For K = (I - 1) * Width To I * Width - 1
        Code = Buffer(K)
        Text = Text & Chr$(Code)
    Next K
    Do While Len(Text) > 0 And (Right$(Text, 1) = " " Or Right$(Text, 1) = vbNullChar)
        Text = Left$(Text, Len(Text) - 1)
    Loop
    SlotText = Text
End Function

' The run header: a Variant array (1 To 8, 1 To 2) of names and values.
Public Function QrHeader(ByVal Path As String, Optional ByVal Combined As Boolean = False) As Variant
    Dim Title As QrTitle, NodeCount As Long, LabelLength As Long, TimeStep As Single
    Dim FirstStep As Long, LastStep As Long, SaveInterval As Single, Flag As Long
    Dim VariableCount As Long, ExtraWords(1 To 5) As Long, Status As Long
    Dim Result(1 To 8, 1 To 2) As Variant, RunFile As QrFileName
    QrUseLibrary
    RunFile = FileNameOf(Path)
    Flag = IIf(Combined, -1, 0)
    PROCESS_ZZL RunFile, Title, NodeCount, LabelLength, TimeStep, FirstStep, LastStep, _
        SaveInterval, Flag, VariableCount, ExtraWords(1), Status
    Check Status, "PROCESS_ZZL", Path
    Result(1, 1) = "Title": Result(1, 2) = Trim$(Replace(Title.Text, vbNullChar, " "))
    Result(2, 1) = "Nodes": Result(2, 2) = NodeCount
    Result(3, 1) = "Label length": Result(3, 2) = LabelLength
    Result(4, 1) = "Time step (s)": Result(4, 2) = TimeStep
    Result(5, 1) = "First step": Result(5, 2) = FirstStep
    Result(6, 1) = "Last step": Result(6, 2) = LastStep
    Result(7, 1) = "Save interval (s)": Result(7, 2) = SaveInterval
    Result(8, 1) = "Variables": Result(8, 2) = VariableCount
    QrHeader = Result
End Function

' Variable names: a Variant array (1 To VariableCount, 1 To 1).
Public Function QrVariableNames(ByVal Path As String, Optional ByVal Combined As Boolean = False) As Variant
    Dim Header As Variant, Count As Long, Flag As Long, Status As Long, I As Long
    Dim Buffer() As Byte, Result() As Variant, RunFile As QrFileName
    Header = QrHeader(Path, Combined)
    RunFile = FileNameOf(Path)
    Count = Header(8, 2)
    If Count < 1 Then Err.Raise QR_ERROR, "QrVariableNames", Path & " has no variables"
    ReDim Buffer(0 To QR_NAME_WIDTH * Count - 1)
    Flag = IIf(Combined, -1, 0)
    PROCESS_VARS RunFile, Count, Buffer(0), Flag, Status
    Check Status, "PROCESS_VARS", Path
    ReDim Result(1 To Count, 1 To 1)
    For I = 1 To Count
        Result(I, 1) = SlotText(Buffer, I, QR_NAME_WIDTH)
    Next I
    QrVariableNames = Result
End Function

' Node labels of a classic run: a Variant array (1 To NodeCount, 1 To 1).
Public Function QrLabels(ByVal Path As String) As Variant
    Dim Header As Variant, Count As Long, LabelLength As Long, Status As Long, I As Long
    Dim Buffer() As Byte, Result() As Variant, RunFile As QrFileName
    Header = QrHeader(Path)
    RunFile = FileNameOf(Path)
    Count = Header(2, 2)
    LabelLength = Header(3, 2)
    If Count < 1 Then Err.Raise QR_ERROR, "QrLabels", Path & " has no nodes"
    ReDim Buffer(0 To QR_LABEL_WIDTH * Count - 1)
    For I = 0 To UBound(Buffer)
        Buffer(I) = 32              ' an 8-character label leaves 4 bytes of its slot alone
    Next I
    PROCESS_LABELS RunFile, Count, Buffer(0), LabelLength, Status
    Check Status, "PROCESS_LABELS", Path
    ReDim Result(1 To Count, 1 To 1)
    For I = 1 To Count
        Result(I, 1) = SlotText(Buffer, I, QR_LABEL_WIDTH)
    Next I
    QrLabels = Result
End Function

' One node's series of one variable over the whole run: a Variant array
' (1 To saved steps, 1 To 3) of saved step, hours from the start, value.
' For a combined file pass it as both paths and Combined = True.
Public Function QrSeries(ByVal HeaderPath As String, ByVal ResultsPath As String, _
                         ByVal Node As Long, ByVal Variable As Long, _
                         Optional ByVal Combined As Boolean = False) As Variant
    Dim Title As QrTitle, NodeCount As Long, LabelLength As Long, TimeStep As Single
    Dim FirstStep As Long, LastStep As Long, SaveInterval As Single, Flag As Long
    Dim VariableCount As Long, ExtraWords(1 To 5) As Long, Status As Long
    Dim Times(1 To 2) As Single, Steps(1 To 2) As Long, Indices(1 To 2) As Long
    Dim Span As Long, Slots As Long, Stride As Long, S As Long
    Dim Values() As Single, Maxima() As Single, Minima() As Single
    Dim MaxSlot() As Long, MinSlot() As Long, Result() As Variant, RunFile As QrFileName

    QrUseLibrary
    RunFile = FileNameOf(HeaderPath)
    Flag = IIf(Combined, -1, 0)
    PROCESS_ZZL RunFile, Title, NodeCount, LabelLength, TimeStep, FirstStep, _
        LastStep, SaveInterval, Flag, VariableCount, ExtraWords(1), Status
    Check Status, "PROCESS_ZZL", HeaderPath
    If Node < 1 Or Node > NodeCount Or Variable < 1 Or Variable > VariableCount Then
        Err.Raise QR_ERROR, "QrSeries", "node " & Node & " or variable " & Variable & _
            " is outside the run (" & NodeCount & " nodes, " & VariableCount & " variables)"
    End If

    ' The whole run, by time-step numbers.
    Steps(1) = FirstStep: Steps(2) = LastStep
    Indices(1) = -1: Indices(2) = -1
    PREPROCESS_ZZN Times(1), Steps(1), TimeStep, FirstStep, LastStep, SaveInterval, Indices(1)
    Span = Indices(2) - Indices(1)
    Slots = Span + 1
    If Indices(1) < 0 Or Slots < 1 Then Err.Raise QR_ERROR, "QrSeries", HeaderPath & " announces no saved step"

    ReDim Values(1 To NodeCount, 1 To VariableCount, 1 To Slots)
    ReDim Maxima(1 To NodeCount, 1 To VariableCount)
    ReDim Minima(1 To NodeCount, 1 To VariableCount)
    ReDim MaxSlot(1 To NodeCount, 1 To VariableCount)
    ReDim MinSlot(1 To NodeCount, 1 To VariableCount)
    Stride = 1
    RunFile = FileNameOf(ResultsPath)
    PROCESS_ZZN RunFile, Node, NodeCount, Flag, VariableCount, Span, Stride, _
        Values(1, 1, 1), Maxima(1, 1), Minima(1, 1), MaxSlot(1, 1), MinSlot(1, 1), Status, Indices(1)
    Check Status, "PROCESS_ZZN", ResultsPath

    ReDim Result(1 To Slots, 1 To 3)
    For S = 1 To Slots
        Result(S, 1) = Indices(1) + S - 1
        Result(S, 2) = (CDbl(FirstStep - 1) * TimeStep + CDbl(Indices(1) + S - 1) * SaveInterval) / 3600#
        Result(S, 3) = Values(Node, Variable, S)
    Next S
    QrSeries = Result
End Function

' --- macro -------------------------------------------------------------------

' Fills the active sheet with a node's series. Fill in first:
'   B1  the ZZL file (full path)    B3  the node (from 1)
'   B2  the ZZN file (full path)    B4  the variable (from 1)
' Writes the header into D1:E8 and the series from A7 down.
Public Sub QrFillSeriesSheet()
    Dim Sheet As Worksheet, SeriesRows As Variant, VarNames As Variant, Labels As Variant
    Dim Node As Long, Variable As Long
    Set Sheet = ActiveSheet
    Node = Sheet.Range("B3").Value
    Variable = Sheet.Range("B4").Value
    Sheet.Range("A1:A4").Value = Application.WorksheetFunction.Transpose( _
        Array("ZZL file", "ZZN file", "Node", "Variable"))
    Sheet.Range("D1:E8").Value = QrHeader(Sheet.Range("B1").Value)
    SeriesRows = QrSeries(Sheet.Range("B1").Value, Sheet.Range("B2").Value, Node, Variable)
    VarNames = QrVariableNames(Sheet.Range("B1").Value)
    Labels = QrLabels(Sheet.Range("B1").Value)
    Sheet.Range("A6:C6").Value = Array("Saved step", "Hours", VarNames(Variable, 1) & " at " & Labels(Node, 1))
    Sheet.Range("A7").Resize(UBound(SeriesRows, 1), 3).Value = SeriesRows
End Sub
