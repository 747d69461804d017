// The value editor: CodeMirror set up for values of up to 16 MiB.
//
// CodeMirror keeps the document in a tree of lines and draws only what is in
// view, so a large document opens in the time it takes to split it into
// lines, and a keystroke costs the same in a 16 MiB value as in a short one.
// Lines are not wrapped in large documents: an unwrapped line is drawn only
// across the part in view, however long it is, while a wrapped one would be
// laid out whole.
//
// Only "\n" breaks lines, so a CR stays in the text (drawn as a mark) and
// the text given back is exactly the text given, with the user's edits.
// Bytes that are not text arrive as escape surrogates (see display.ts) and
// are drawn as \xNN marks, like the invisible characters.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands'
import { json } from '@codemirror/lang-json'
import { bracketMatching, foldGutter, foldKeymap, HighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search'
import { EditorState, RangeSetBuilder, type Extension } from '@codemirror/state'
import {
  Decoration,
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  ViewPlugin,
  WidgetType,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view'
import { tags } from '@lezer/highlight'
import { markOf } from '@/app/display'
import { offsetText, printable } from '../formats/hex'
import { CONTENT_PAD_PX, FONT_PX, LINE_HEIGHT } from './metrics'

// From this size on, the editor leaves out what costs in proportion to a
// line's length on every keystroke.
const LARGE = 1_000_000

export type EditorLanguage = 'text' | 'json' | 'hex'

export interface EditorOptions {
  text: string
  language: EditorLanguage
  readOnly: boolean
  wrap: boolean
  // Called once, on the first change of the text.
  onDirty?: () => void
}

export interface ValueEditorHandle {
  text(): string
  focus(): void
  destroy(): void
  view: EditorView
}

// Escape surrogates not part of a pair, and what CodeMirror marks by itself.
const SPECIAL = /(?<![\ud800-\udbff])[\udc80-\udcff]|[\u0080-\u009f\u202a-\u202e\u2066-\u2069]/

function drawMark(code: number): HTMLElement {
  const mark = document.createElement('span')
  mark.className = 'exact-mark'
  mark.textContent = markOf(code, 0) ?? '\\u' + code.toString(16).toUpperCase().padStart(4, '0')
  return mark
}

// Colours come from CSS variables that the component sets from the theme.
const highlight = HighlightStyle.define([
  { tag: tags.string, color: 'var(--value-string)' },
  { tag: tags.number, color: 'var(--value-number)' },
  { tag: [tags.bool, tags.null], color: 'var(--value-keyword)' },
  { tag: tags.propertyName, color: 'var(--value-property)' },
  { tag: [tags.brace, tags.squareBracket, tags.separator], color: 'var(--value-punctuation)' },
])

const baseTheme = EditorView.theme({
  '&': { height: '100%', fontSize: `${FONT_PX}px`, backgroundColor: 'var(--value-background)', color: 'var(--value-text)' },
  '.cm-scroller': { fontFamily: "ui-monospace, 'DejaVu Sans Mono', monospace", lineHeight: String(LINE_HEIGHT) },
  '.cm-content': { padding: `${CONTENT_PAD_PX}px 0` },
  '.cm-gutters': { backgroundColor: 'var(--value-gutter)', color: 'var(--value-gutter-text)', border: 'none' },
  '.cm-activeLine': { backgroundColor: 'var(--value-active-line)' },
  '.cm-activeLineGutter': { backgroundColor: 'var(--value-active-line)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-cursor': { borderLeftColor: 'var(--value-text)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: 'var(--value-selection) !important' },
  '.cm-printable': { color: 'var(--value-gutter-text)', paddingLeft: '2.5em', pointerEvents: 'none' },
  '.cm-panels': { backgroundColor: 'var(--value-gutter)', color: 'var(--value-text)' },
})

class PrintableWidget extends WidgetType {
  constructor(readonly text: string) {
    super()
  }
  eq(other: PrintableWidget): boolean {
    return other.text === this.text
  }
  toDOM(): HTMLElement {
    const span = document.createElement('span')
    span.className = 'cm-printable'
    span.textContent = this.text
    return span
  }
  ignoreEvent(): boolean {
    return true
  }
}

// The printable column of a hex dump, drawn after each line in view.
const printableColumn = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet
    constructor(view: EditorView) {
      this.decorations = this.build(view)
    }
    update(update: ViewUpdate): void {
      if (update.docChanged || update.viewportChanged) this.decorations = this.build(update.view)
    }
    build(view: EditorView): DecorationSet {
      const builder = new RangeSetBuilder<Decoration>()
      for (const { from, to } of view.visibleRanges) {
        for (let pos = from; pos <= to; ) {
          const line = view.state.doc.lineAt(pos)
          builder.add(line.to, line.to, Decoration.widget({ widget: new PrintableWidget(printable(line.text)), side: 1 }))
          pos = line.to + 1
        }
      }
      return builder.finish()
    }
  },
  { decorations: (plugin) => plugin.decorations },
)

// Typed characters go into the document at once, before the browser puts
// them into the page. Otherwise the editor finds what changed by comparing
// the text of the changed line with the document, which in a line of
// megabytes costs a large part of a frame per keystroke. Composition (IME)
// and everything else still go the usual way.
const typedDirectly = EditorView.domEventHandlers({
  beforeinput(event, view) {
    if (event.inputType !== 'insertText' || !event.data || view.state.readOnly || view.composing) return false
    event.preventDefault()
    view.dispatch(view.state.replaceSelection(event.data), { scrollIntoView: true, userEvent: 'input.type' })
    return true
  },
})

export function createValueEditor(parent: HTMLElement, options: EditorOptions): ValueEditorHandle {
  let dirty = false
  const extensions: Extension[] = [
    EditorState.lineSeparator.of('\n'),
    options.language === 'hex' ? lineNumbers({ formatNumber: offsetText }) : lineNumbers(),
    highlightSpecialChars({ addSpecialChars: SPECIAL, render: drawMark }),
    history(),
    drawSelection(),
    highlightActiveLine(),
    search({ top: true }),
    keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, ...foldKeymap, indentWithTab]),
    baseTheme,
    EditorState.readOnly.of(options.readOnly),
    EditorView.contentAttributes.of({ 'data-field': 'value-editor', spellcheck: 'false' }),
    EditorView.updateListener.of((update) => {
      if (update.docChanged && !dirty) {
        dirty = true
        options.onDirty?.()
      }
    }),
  ]
  // Other places of the word at the cursor: looked up per cursor move, so
  // only in documents whose words can't be megabytes long.
  if (options.text.length < LARGE) extensions.push(highlightSelectionMatches())
  else extensions.push(typedDirectly)
  if (options.wrap) extensions.push(EditorView.lineWrapping)
  if (options.language === 'json') extensions.push(json(), foldGutter(), bracketMatching(), syntaxHighlighting(highlight))
  if (options.language === 'hex') extensions.push(printableColumn)

  const view = new EditorView({ parent, state: EditorState.create({ doc: options.text, extensions }) })
  // The whole text, for the end-to-end tests and the inspector: the page
  // draws only the lines in view.
  const host: HTMLElement & { valueText?: () => string } = parent
  host.valueText = () => view.state.doc.toString()
  return {
    view,
    text: () => view.state.doc.toString(),
    focus: () => view.focus(),
    destroy: () => view.destroy(),
  }
}
