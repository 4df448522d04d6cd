"""Text into workbooks as text.

A spreadsheet program takes a string that starts with "=" for a formula and one
like "#N/A" for an error value. Labels, names, titles and units come from
the run's file, so they are written as string cells whatever they hold: a
node called '=HYPERLINK("...")' stays a label, never a live link.
"""
from qorvel_results.shown_text import NOT_IN_XML, escaped


def legal(text):
    """``text`` with the characters an xlsx file cannot hold escaped."""
    return escaped(text, NOT_IN_XML)


def text_cell(sheet, text):
    """A string cell of a write-only sheet holding ``text``."""
    from openpyxl.cell import WriteOnlyCell

    cell = WriteOnlyCell(sheet)
    cell.value = legal(text)
    cell.data_type = "s"
    return cell


def _legal_cell(value):
    return legal(value) if isinstance(value, str) else value


def write_frame(writer, frame, sheet):
    """``frame.to_excel(writer, sheet_name=sheet)`` with every text in it (the
    column labels, text values, a text index) a string cell.

    pandas hands strings to openpyxl, which takes "=..." for a formula and
    "#N/A" for an error value, and refuses control characters; so the texts
    are made legal first and the cells it guessed wrong are turned back.
    """
    frame = frame.rename(columns=_legal_cell)
    if frame.index.dtype == object:
        frame = frame.rename(index=_legal_cell)
    for column in frame.columns[frame.dtypes.values == object]:
        frame[column] = frame[column].map(_legal_cell)
    # A sheet's name takes no backslash: the characters it cannot hold go
    # as "_", as the others a sheet name refuses do.
    sheet = NOT_IN_XML.sub("_", sheet)
    frame.to_excel(writer, sheet_name=sheet)
    # Texts sit in the heading row, the index column and the text columns.
    written = writer.sheets[sheet]
    columns = [1] + [2 + k for k, text in enumerate(frame.dtypes.values == object) if text]
    cells = [cell for row in written.iter_rows(max_row=1) for cell in row]
    for column in columns:
        cells += [cell for col in written.iter_cols(min_col=column, max_col=column) for cell in col]
    for cell in cells:
        if cell.data_type in ("f", "e"):
            cell.data_type = "s"
