/**
 * "SVGButtonModel"/"SVGButtonView" of the module "zandoro" (kernel side:
 * SVGButton, CloseButton and BackButton of zandoro.widgets.iconkey).
 *
 * A button whose face is
 *   <svg width=svg_size height=svg_size viewBox=view_box><path d=path/></svg>
 * drawn after the label and icon of the stock button. The drawing is rebuilt
 * whenever the model changes (the widget view calls update() on every change).
 * Trait text only ever goes into attributes through setAttribute, never into
 * markup.
 */
import { ButtonModel, ButtonView } from './button';
import { moduleDefaults } from './version';

const SVG_NS = 'http://www.w3.org/2000/svg';

export class SVGButtonModel extends ButtonModel {
  defaults() {
    return {
      ...super.defaults(),
      ...moduleDefaults('SVGButtonModel', 'SVGButtonView'),
      svg_size: '12',
      view_box: '',
      path: ''
    };
  }
}

export class SVGButtonView extends ButtonView {
  update(): void {
    // The stock update clears the face only when there is a label or an icon,
    // so the previous drawing is taken out here in any case.
    this.svg?.remove();
    super.update();
    this.svg = this.drawing();
    this.el.appendChild(this.svg);
  }

  private drawing(): SVGSVGElement {
    const size = String(this.model.get('svg_size') ?? '');
    const viewBox = String(this.model.get('view_box') ?? '');
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('width', size);
    svg.setAttribute('height', size);
    if (viewBox) {
      svg.setAttribute('viewBox', viewBox);
    }
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.classList.add('zandoro-svg-button-icon');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', String(this.model.get('path') ?? ''));
    svg.appendChild(path);
    return svg;
  }

  private svg: SVGSVGElement | undefined;
}
