/**
 * The grid's look: the theme's colours on the canvas and the column headers'
 * renderer.
 */
import { CellRenderer, DataGrid, GraphicsContext } from '@lumino/datagrid';

import type { IColors, IGridHost } from './model';

/** What the header renderer reads of the view: its colours, sort, filters and options. */
export type HeaderHost = Pick<IGridHost, 'colors' | 'model' | 'gridOptions'>;

export function themeColors(el: HTMLElement): IColors {
  const style = getComputedStyle(el);
  const read = (name: string, fallback: string) =>
    style.getPropertyValue(name).trim() || fallback;
  const size = read('--jp-ui-font-size1', '13px');
  const family = read('--jp-ui-font-family', 'sans-serif');
  return {
    font: `${size} ${family}`,
    text: read('--jp-ui-font-color1', '#212121'),
    muted: read('--jp-ui-font-color3', '#9e9e9e'),
    brand: read('--jp-brand-color1', '#1976d2'),
    background: read('--jp-layout-color1', '#ffffff'),
    header: read('--jp-layout-color2', '#eeeeee'),
    border: read('--jp-border-color2', '#e0e0e0'),
    selection: 'rgba(33, 150, 243, 0.18)'
  };
}

/** The canvas colours of the grid in the theme whose colours are `colors`. */
export function gridStyle(colors: IColors): DataGrid.Style {
  return {
    ...DataGrid.defaultStyle,
    voidColor: colors.background,
    backgroundColor: colors.background,
    headerBackgroundColor: colors.header,
    gridLineColor: colors.border,
    headerGridLineColor: colors.border,
    selectionFillColor: colors.selection,
    selectionBorderColor: 'transparent',
    headerSelectionFillColor: 'transparent',
    cursorBorderColor: colors.brand
  };
}

/** Height of the column headers, px. */
export const HEADER_HEIGHT = 30;
export const FILTER_ZONE = 22; // px at the right end of a header cell: opens the filter
const SORT_ARROWS = { up: '\u25B2', down: '\u25BC' };
const FILTER_MARK = '\u25BE';

/** Elides `text` with an ellipsis so that it fits `width` pixels. */
function elide(gc: GraphicsContext, text: string, width: number): string {
  if (width <= 0) {
    return '';
  }
  if (gc.measureText(text).width <= width) {
    return text;
  }
  let low = 0;
  let high = text.length;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (gc.measureText(text.slice(0, mid) + '\u2026').width <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return text.slice(0, low) + '\u2026';
}

/** Column headers: the name, the sort arrow and the filter key. */
export class HeaderRenderer extends CellRenderer {
  constructor(private host: HeaderHost) {
    super();
  }

  paint(gc: GraphicsContext, config: CellRenderer.CellConfig): void {
    const colors = this.host.colors;
    gc.fillStyle = colors.header;
    gc.fillRect(config.x, config.y, config.width, config.height);
    const field: number = config.metadata.field;
    const sort = this.host.model.get('sort_by');
    const filtered = String(field) in (this.host.model.get('filters') || {});
    const options = this.host.gridOptions();
    const withFilter =
      config.region === 'column-header' && options.filterable !== false;
    gc.font = `bold ${colors.font}`;
    gc.textBaseline = 'middle';
    const middle = config.y + config.height / 2 + 1;
    let right = config.x + config.width - 6;
    if (withFilter) {
      gc.fillStyle = filtered ? colors.brand : colors.muted;
      gc.textAlign = 'center';
      gc.fillText(
        FILTER_MARK,
        config.x + config.width - FILTER_ZONE / 2,
        middle
      );
      right = config.x + config.width - FILTER_ZONE;
    }
    if (sort && sort.field === field) {
      gc.fillStyle = colors.brand;
      gc.textAlign = 'right';
      gc.fillText(
        sort.ascending ? SORT_ARROWS.up : SORT_ARROWS.down,
        right,
        middle
      );
      right -= 14;
    }
    gc.fillStyle = colors.text;
    gc.textAlign = 'left';
    const left = config.x + 8;
    gc.fillText(
      elide(gc, String(config.value ?? ''), right - left - 2),
      left,
      middle
    );
  }
}
